#pragma once

// The output questions answered by a script, each after one pass of the main loop as a real
// dialog would; every question asked is recorded.

#include <chrono>
#include <deque>
#include <utility>
#include <vector>

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

#include "VodazVivo/app/OutputPanels.h"

class ScriptedOutputPanels final : public vodaz::OutputPanels {
public:
    std::deque<std::optional<ConflictAnswer>> conflictAnswers;
    std::vector<std::pair<Path, int>> conflictsAsked; // destination, open clashes
    std::optional<Path> destinationAnswer;
    std::vector<Path> destinationsAsked;              // the photo each save panel was for
    std::optional<Path> folderAnswer;
    int foldersAsked = 0;

    QCoro::Task<std::optional<ConflictAnswer>> askConflict(Path destination, int openConflicts) override {
        conflictsAsked.emplace_back(destination, openConflicts);
        auto pass = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await pass;
        if (conflictAnswers.empty()) {
            ADD_FAILURE() << "an unexpected name-conflict alert for " << destination;
            co_return std::nullopt;
        }
        auto answer = conflictAnswers.front();
        conflictAnswers.pop_front();
        co_return answer;
    }
    QCoro::Task<std::optional<Path>> chooseJPEGDestination(Path photo) override {
        destinationsAsked.push_back(photo);
        auto pass = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await pass;
        co_return destinationAnswer;
    }
    QCoro::Task<std::optional<Path>> chooseJPEGFolder() override {
        ++foldersAsked;
        auto pass = QCoro::sleepFor(std::chrono::milliseconds(0));
        co_await pass;
        co_return folderAnswer;
    }
};
