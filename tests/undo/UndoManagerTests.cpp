/*
 * Tests the undo manager through a small language of steps and a few direct calls. Driver::run
 * reads a string such as "+a n:A . u" and calls the manager for each word, while the driver
 * records what the registered actions do and which signals arrive. A table pairs such strings with
 * the expected log, titles, signal counts and remaining steps. Grouping by event relies on Qt's
 * posted events, so a pass of the main loop ends where endPass delivers them.
 */
#include "platform/undo/UndoManager.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/CoreApplication.h"

namespace {

using platform::undo::UndoManager;

QCoreApplication& application() { return test_support::coreApplication(); }

// Ends the current pass of the main loop: runs what was queued during it.
void endPass() {
    application();
    // Delivers what is posted already and returns, without running the loop, so a pass ends
    // exactly where a test says.
    QCoreApplication::sendPostedEvents();
}

// The addresses alone tell the two targets apart; the values are not used.
int targetOne = 0, targetTwo = 0;

// Drives a manager the way editor sessions do: each action, when run, records itself and
// registers its own inverse under the same target.
struct Driver {
    UndoManager manager;
    std::vector<std::string> log;
    int closed = 0, undone = 0, redone = 0;

    Driver() {
        application();
        QObject::connect(&manager, &UndoManager::didCloseUndoGroup, [this] { ++closed; });
        QObject::connect(&manager, &UndoManager::didUndoChange, [this] { ++undone; });
        QObject::connect(&manager, &UndoManager::didRedoChange, [this] { ++redone; });
    }

    // The action registers itself again when it runs, which puts its inverse on the other stack:
    // run by undo it logs "-a" and leaves a redo, run by redo it logs "+a" and leaves an undo.
    // Each run registers once, so this does not recurse without end.
    void reversible(const std::string& name, const void* target) {
        manager.registerUndo(target, [this, name, target] {
            log.push_back((manager.isUndoing() ? "-" : "+") + name);
            reversible(name, target);
        });
    }

    // Steps separated by blanks:
    //   +a  register action a (target one)      +a@2  the same with target two
    //   n:X name the step X                     [ ]   begin and end a group
    //   .   end of the main loop's pass         u r   undo, redo
    //   off grouping by event off               L<n>  keep n levels of undo
    //   x@2 remove target two's actions         o@1   remove target one's oldest action
    //   X   remove all actions
    void run(const std::string& steps) {
        std::istringstream words(steps);
        std::string step;
        while (words >> step) {
            if (step[0] == '+') {
                const auto at = step.find('@');
                const void* target = at != std::string::npos && step.substr(at + 1) == "2" ? &targetTwo : &targetOne;
                // For "+a@2" the @ is at index 2, so the name is the one character from index 1,
                // "a"; without an @ it is the rest of the word.
                reversible(step.substr(1, at == std::string::npos ? std::string::npos : at - 1), target);
            } else if (step.rfind("n:", 0) == 0) {
                manager.setActionName(QString::fromStdString(step.substr(2)));
            } else if (step == "[") {
                manager.beginUndoGrouping();
            } else if (step == "]") {
                manager.endUndoGrouping();
            } else if (step == ".") {
                endPass();
            } else if (step == "u") {
                manager.undo();
            } else if (step == "r") {
                manager.redo();
            } else if (step == "off") {
                manager.setGroupsByEvent(false);
            } else if (step[0] == 'L') {
                manager.setLevelsOfUndo(std::stoi(step.substr(1)));
            } else if (step == "x@2") {
                manager.removeAllActions(&targetTwo);
            } else if (step == "o@1") {
                manager.removeOldestAction(&targetOne);
            } else if (step == "X") {
                manager.removeAllActions();
            } else {
                throw std::invalid_argument("unknown step " + step);
            }
        }
    }

    std::string joinedLog() const {
        std::string text;
        for (const auto& entry : log) text += (text.empty() ? "" : " ") + entry;
        return text;
    }
};

struct Case {
    // Used as the test's name too, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* steps;
    const char* log;       // actions run by the steps
    const char* undoTitle; // "" when nothing can be undone
    const char* redoTitle;
    int closed, undone, redone;
    // Undo titles met when undoing everything afterwards, newest first.
    std::vector<std::string> stack;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name << ": " << c.steps; }

class UndoSequences : public testing::TestWithParam<Case> {};

TEST_P(UndoSequences, GiveTheExpectedStacksTitlesAndSignals) {
    const Case& c = GetParam();
    Driver driver;
    driver.run(c.steps);
    EXPECT_EQ(driver.joinedLog(), c.log);
    EXPECT_EQ(driver.manager.canUndo(), *c.undoTitle != '\0');
    EXPECT_EQ(driver.manager.canRedo(), *c.redoTitle != '\0');
    EXPECT_EQ(driver.manager.canUndo() ? driver.manager.undoMenuItemTitle().toStdString() : "", c.undoTitle);
    EXPECT_EQ(driver.manager.canRedo() ? driver.manager.redoMenuItemTitle().toStdString() : "", c.redoTitle);
    EXPECT_EQ(driver.closed, c.closed);
    EXPECT_EQ(driver.undone, c.undone);
    EXPECT_EQ(driver.redone, c.redone);

    std::vector<std::string> stack;
    // Closes a group that the steps left open to the end of the pass, so that it counts as a step
    // below. The signal counts were compared before this and do not include it.
    endPass();
    // Stops at 20, so a manager that never runs out of steps fails the comparison instead of
    // hanging.
    while (driver.manager.canUndo() && stack.size() < 20) {
        stack.push_back(driver.manager.undoMenuItemTitle().toStdString());
        driver.manager.undo();
    }
    EXPECT_EQ(stack, c.stack);
}

// In "+a +b n:Step . u r" both registrations fall in one pass and form one group. Undo runs b,
// then a, so their inverses are registered in that order, and redo, newest first, runs a, then b:
// "-b -a +a +b". In EmptyGroupVanishes the outer empty group still signals its closing, hence 2
// closed for one step. In LevelsAlsoBoundRedo three undos leave A as the next redo, and a limit of
// 1 keeps just that. In RemovingATargetKeepsOthersInSharedGroups step B goes with target two,
// while CD stays for c.
INSTANTIATE_TEST_SUITE_P(
    Table, UndoSequences,
    testing::Values(
        Case{"OneEventIsOneStep", "+a +b n:Step .", "", "Undo Step", "", 1, 0, 0, {"Undo Step"}},
        Case{"UndoRunsNewestFirst", "+a +b n:Step . u", "-b -a", "", "Redo Step", 1, 1, 0, {}},
        Case{"RedoUndoesTheUndo", "+a +b n:Step . u r", "-b -a +a +b", "Undo Step", "", 1, 1, 1, {"Undo Step"}},
        Case{"TwoPassesAreTwoSteps", "+a n:One . +b n:Two .", "", "Undo Two", "", 2, 0, 0, {"Undo Two", "Undo One"}},
        Case{"UnnamedStep", "+a .", "", "Undo", "", 1, 0, 0, {"Undo"}},
        Case{"NamingWithoutOpenGroupNamesNewest", "+a . n:Later", "", "Undo Later", "", 1, 0, 0, {"Undo Later"}},
        Case{"NestedGroupsFoldIntoOne", "[ +a [ +b n:Inner ] n:Outer ]", "", "Undo Outer", "", 1, 0, 0, {"Undo Outer"}},
        Case{"EmptyGroupVanishes", "+a n:Kept . [ [ ] ]", "", "Undo Kept", "", 2, 0, 0, {"Undo Kept"}},
        Case{"UndoClosesTheOpenEventGroup", "+a n:Open u", "-a", "", "Redo Open", 1, 1, 0, {}},
        Case{"UndoClosesAnExplicitGroupOfLevelOne", "[ +a n:Open u", "-a", "", "Redo Open", 1, 1, 0, {}},
        Case{"EventGroupWaitsForInnerGroup", "+a [ +b . n:Both ] .", "", "Undo Both", "", 1, 0, 0, {"Undo Both"}},
        Case{"RegistrationClearsRedo", "+a n:A . u +b n:B .", "-a", "Undo B", "", 2, 1, 0, {"Undo B"}},
        Case{"RedoKeepsTheRedoStack", "+a n:A . +b n:B . u u r", "-b -a +a", "Undo A", "Redo B", 2, 2, 1,
             {"Undo A"}},
        Case{"LevelsDropTheOldest", "L2 +a n:A . +b n:B . +c n:C .", "", "Undo C", "", 3, 0, 0, {"Undo C", "Undo B"}},
        Case{"LevelsAlsoBoundRedo", "+a n:A . +b n:B . +c n:C . u u u L1", "-c -b -a", "", "Redo A", 3, 3, 0, {}},
        Case{"RemovingATargetKeepsOthersInSharedGroups", "+a n:A . +b@2 n:B . +c +d@2 n:CD . x@2", "", "Undo CD", "",
             3, 0, 0, {"Undo CD", "Undo A"}},
        Case{"RemovingATargetFromRedo", "+a@2 n:A . u x@2", "-a", "", "", 1, 1, 0, {}},
        Case{"RemovingOldestAction", "+a n:A . +b n:B . o@1", "", "Undo B", "", 2, 0, 0, {"Undo B"}},
        Case{"RemovingEverything", "+a n:A . u +b n:B . X", "-a", "", "", 2, 1, 0, {}},
        Case{"ExplicitGroupWithEventGroupingOff", "off [ +a n:A ] [ +b n:B ]", "", "Undo B", "", 2, 0, 0,
             {"Undo B", "Undo A"}}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(UndoManager, RefusesARegistrationOutsideAnyGroupWhenNotGroupingByEvent) {
    Driver driver;
    EXPECT_THROW(driver.run("off +a"), std::logic_error);
    EXPECT_FALSE(driver.manager.canUndo());
}

TEST(UndoManager, UndoRedoInsideANestedGroupAndAStrayEndDoNothing) {
    Driver driver;
    driver.run("+a n:A . u ]");
    EXPECT_EQ(driver.manager.groupingLevel(), 0);
    // With two groups open, u and r are ignored: b is not run, the level stays 2, and the counts
    // still show the one undo and the one closing from the first run.
    driver.run("[ [ +b n:B u r");
    EXPECT_EQ(driver.joinedLog(), "-a");
    EXPECT_EQ(driver.manager.groupingLevel(), 2);
    EXPECT_EQ(driver.undone + driver.redone, 1);
    EXPECT_EQ(driver.closed, 1);
    driver.run("] ] ]");
    EXPECT_EQ(driver.manager.groupingLevel(), 0);
    EXPECT_EQ(driver.manager.undoMenuItemTitle().toStdString(), "Undo B");
    EXPECT_FALSE(driver.manager.canRedo()) << "the group registered after the undo cleared its redo";

    // An end with no group opened inside an undo's actions is ignored as well.
    driver.manager.registerUndo(&targetOne, [&] { driver.manager.endUndoGrouping(); });
    // The undone action ends a group it never opened; the undo still finishes, and B is the next
    // step again.
    driver.run("n:Stray . u");
    EXPECT_FALSE(driver.manager.isUndoing());
    EXPECT_EQ(driver.manager.undoMenuItemTitle().toStdString(), "Undo B");
}

TEST(UndoManager, NothingToUndoOrRedoDoesNothing) {
    Driver driver;
    driver.run("u r");
    EXPECT_EQ(driver.undone + driver.redone + driver.closed, 0);
}

TEST(UndoManager, AnActionThatThrowsLeavesWhatItRegistered) {
    Driver driver;
    driver.run("+a");
    // Registered between a and b, so undo runs b, then fails here and never reaches a. The inverse
    // of b is kept as the redo step, and the failed step leaves the undo stack: a cannot be undone
    // any more, while redo brings back b alone.
    driver.manager.registerUndo(&targetOne, [] { throw std::runtime_error("failed"); });
    driver.run("+b n:Step .");
    EXPECT_THROW(driver.manager.undo(), std::runtime_error);
    EXPECT_FALSE(driver.manager.isUndoing());
    EXPECT_EQ(driver.joinedLog(), "-b");
    EXPECT_EQ(driver.manager.redoMenuItemTitle().toStdString(), "Redo Step");
    EXPECT_FALSE(driver.manager.canUndo());
    driver.run("r");
    EXPECT_EQ(driver.joinedLog(), "-b +b");
}

TEST(UndoManager, AnActionCanRenameTheStepItForms) {
    Driver driver;
    // Undoing "Jump" registers an inverse and names it, so the redo step carries the new name
    // instead of the one it was undone from.
    driver.manager.registerUndo(&targetOne, [&] {
        driver.manager.registerUndo(&targetOne, [] {});
        driver.manager.setActionName("History: Open");
    });
    driver.run("n:Jump .");
    driver.run("u");
    EXPECT_EQ(driver.manager.redoMenuItemTitle().toStdString(), "Redo History: Open");
}

TEST(UndoManager, TitlesGoThroughTheTranslator) {
    struct French : QTranslator {
        QString translate(const char* context, const char* source, const char*, int) const override {
            // A null string tells Qt that there is no translation here, so the source text is
            // used.
            if (QByteArray(context) != "UndoManager") return {};
            if (QByteArray(source) == "Undo %1") return "Annuler %1";
            if (QByteArray(source) == "Redo") return "R\u00e9tablir";
            return {};
        }
        // A QTranslator without a loaded file calls itself empty; this one answers from code.
        bool isEmpty() const override { return false; }
    } french;
    application();
    QCoreApplication::installTranslator(&french);
    EXPECT_EQ(UndoManager::undoMenuTitle("Exposure +0.30").toStdString(), "Annuler Exposure +0.30");
    EXPECT_EQ(UndoManager::redoMenuTitle("").toStdString(), "R\u00e9tablir");
    // Removed before it goes out of scope; the title is then English again, as it is looked up at
    // each call.
    QCoreApplication::removeTranslator(&french);
    EXPECT_EQ(UndoManager::undoMenuTitle("Exposure +0.30").toStdString(), "Undo Exposure +0.30");
}

TEST(UndoManager, AQueuedGroupEndOutlivesNoManager) {
    application();
    QPointer<UndoManager> held;
    {
        auto manager = std::make_unique<UndoManager>();
        held = manager.get();
        // Opens an event group whose end waits for the pass. The manager is destroyed before that,
        // which the QPointer shows by turning null, and endPass must then find nothing to call.
        manager->registerUndo(&targetOne, [] {});
    }
    EXPECT_TRUE(held.isNull());
    endPass();
}

} // namespace
