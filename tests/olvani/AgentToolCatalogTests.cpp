/*
 * Holds the tool catalogue to three outside records: a literal row table, a stored JSON file and
 * the exact messages that validation gives. Small helpers turn a tool name into a record and a
 * validation result into one string, so most tests are tables walked by a loop. The tests share
 * one list, returned by reference from Catalog::tools(), and they compare addresses into it, so it
 * has to be built once and stay where it is. A change to a title or description must be carried
 * into the stored file, and into the row table too when the title or the byte count changes.
 */
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Olvani/AgentToolCatalog.h"
#include "recipe/EditCategory.h"
#include "recipe/RawValue.h"

using namespace olvani;
namespace Catalog = olvani::AgentToolCatalog;

namespace {

// Binary mode keeps the bytes as they are on disk, since the comparison is byte for byte. A file
// that cannot be opened gives an empty string rather than an error, which is why the caller
// asserts that the text is not empty.
std::string storedCatalogue() {
    std::ifstream file(std::filesystem::path(OLVANI_TEST_DATA) / "tool-catalogue.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Encodes the records one by one in catalogue order, so the resulting array can be compared with
// the stored file both as one text and index by index.
JSONValue catalogueAsJSON() {
    JSONValue::Array records;
    for (const auto& tool : Catalog::tools()) records.push_back(JSONCoding<AgentTool>::encode(tool));
    return records;
}

// Throws on an unknown name, so a misspelt name in a test fails with that name in the message
// instead of dereferencing null. The reference points into the shared list and needs no copy.
const AgentTool& named(const char* name) {
    const auto* tool = Catalog::tool(name);
    if (!tool) throw std::runtime_error(std::string("no tool ") + name);
    return *tool;
}

// Validation returns no value when it finds nothing wrong. Mapping that to "accepted" lets one
// table column hold both outcomes. The arguments are parsed first, so malformed JSON in a row
// throws and never reaches validation.
std::string problem(const char* tool, const char* arguments) {
    return Catalog::validate(JSONValue::parse(arguments), named(tool)).value_or("accepted");
}

}  // namespace

TEST(AgentToolCatalog, RecordsInCatalogueOrder) {
    // Position, name, title, bytes of the description, mutates, destructive, undoable.
    const struct {
        // Counted from 1, so row 13 is read from index 12 of the list.
        int position;
        const char* name;
        const char* title;
        // Bytes of UTF-8, not characters: a sign such as \xE2\x80\xBA counts as three. Rewording a
        // description without changing its length gets past this column and is caught by the
        // stored file.
        std::size_t descriptionBytes;
        // In these rows a destructive or undoable tool also mutates, and no tool is both
        // destructive and undoable. undo and redo mutate but are not undoable themselves.
        bool mutates, destructive, undoable;
    } rows[] = {
        {1, "get_state", "Get app state", 322, false, false, false},
        {2, "list_photos", "List photos", 226, false, false, false},
        {3, "get_photo_info", "Photo info", 422, false, false, false},
        {4, "get_recipe", "Get edit recipe", 253, false, false, false},
        {5, "get_analysis", "Analyse photo", 119, false, false, false},
        {6, "render_preview", "Render preview", 94, false, false, false},
        {7, "list_presets", "List presets", 77, false, false, false},
        {8, "open_folder", "Show folder", 138, false, false, false},
        {9, "recent_folders", "Recent folders", 53, false, false, false},
        {10, "select_photos", "Select photos", 235, false, false, false},
        {11, "open_photo", "Show photo", 172, false, false, false},
        {12, "show_in_finder", "Show in File Manager", 112, false, false, false},
        {13, "update_recipe", "Update edit recipe", 693, true, false, true},
        {14, "auto_adjust", "Auto adjust", 386, true, false, true},
        {15, "recover_dynamic_range", "Recover dynamic range", 466, true, false, true},
        {16, "apply_preset", "Apply preset", 302, true, false, true},
        {17, "set_white_balance", "White balance", 413, true, false, true},
        {18, "apply_tone_curve_preset", "Tone curve preset", 351, true, false, true},
        {19, "transform", "Rotate, flip, crop ratio", 506, true, false, true},
        {20, "auto_straighten", "Auto straighten", 348, true, false, true},
        {21, "edit_mask", "Edit masks", 1150, true, false, true},
        {22, "jump_to_history", "Go to history step", 325, true, false, true},
        {23, "reset_all_edits", "Reset all edits", 391, true, false, true},
        {24, "undo", "Undo", 194, true, false, false},
        {25, "redo", "Redo", 52, true, false, false},
        {26, "set_rating", "Rate photos", 109, true, false, true},
        {27, "copy_settings", "Copy settings", 173, false, false, false},
        {28, "paste_settings", "Paste settings", 159, true, false, true},
        {29, "manage_preset", "Manage presets", 164, true, true, false},
        {30, "export", "Export", 737, true, true, false},
        {31, "save_jpeg", "Save as JPEG", 671, true, true, false},
        {32, "quick_convert", "Quick Convert", 576, true, false, false},
        {33, "merge_hdr", "Merge to HDR", 301, true, false, false},
        {34, "list_devices", "List devices", 43, false, false, false},
        {35, "show_device", "Show device", 184, false, false, false},
        {36, "copy_from_device", "Copy to folder", 199, true, false, false},
        {37, "eject_device", "Eject device", 46, true, false, false},
        {38, "set_view", "Control the view", 301, false, false, false},
        {39, "set_preferences", "Preferences", 60, false, false, false},
        {40, "edit_point_color", "Point Color", 989, true, false, true},
        {41, "targeted_adjust", "Targeted adjustment", 617, true, false, true},
        {42, "assess_photos", "Assess photos for culling", 1846, false, false, false},
    };
    const auto& tools = Catalog::tools();
    // Stops the test on a wrong count, because every later check pairs a row with a tool by
    // position.
    ASSERT_EQ(tools.size(), 42u);
    // Collects the names so that a duplicate shows up at the end as a set smaller than 42.
    std::set<std::string> names;
    for (const auto& row : rows) {
        const auto& tool = tools.at(static_cast<std::size_t>(row.position - 1));
        EXPECT_EQ(tool.name, row.name);
        EXPECT_EQ(tool.title, row.title) << row.name;
        EXPECT_EQ(tool.description.size(), row.descriptionBytes) << row.name;
        EXPECT_EQ(tool.mutates, row.mutates) << row.name;
        EXPECT_EQ(tool.destructive, row.destructive) << row.name;
        EXPECT_EQ(tool.undoable, row.undoable) << row.name;
        names.insert(tool.name);
        const auto& schema = *tool.inputSchema.objectValue();
        // Together with the four keys looked up below, the size leaves no room for a fifth key. A
        // missing key makes at() throw.
        EXPECT_EQ(schema.size(), 4u) << row.name;
        EXPECT_EQ(schema.at("type"), JSONValue("object"));
        EXPECT_TRUE(schema.at("properties").objectValue());
        EXPECT_TRUE(schema.at("required").arrayValue());
        // The schema tells clients what validation enforces: an argument name outside the
        // properties is refused as unknown.
        EXPECT_EQ(schema.at("additionalProperties"), JSONValue(false));
        // Compares addresses, not contents: a lookup has to hand out the element of the shared
        // list itself.
        EXPECT_EQ(Catalog::tool(row.name), &tool);
    }
    EXPECT_EQ(names.size(), 42u);
    // The 39 core tools leave three of the 42 for the other two lists, in which targeted_adjust
    // has index 1 and assess_photos index 0.
    EXPECT_EQ(Catalog::buildCoreTools().size(), 39u);
    EXPECT_EQ(Catalog::pointColorTools().at(1).name, "targeted_adjust");
    EXPECT_EQ(Catalog::assessmentTools().at(0).name, "assess_photos");
    // Names match exactly: neither a different case nor a trailing space is forgiven.
    EXPECT_EQ(Catalog::tool("Get_State"), nullptr);
    EXPECT_EQ(Catalog::tool("get_state "), nullptr);
}

TEST(AgentToolCatalog, MatchesTheStoredCatalogueByteForByte) {
    // The encoder is a local copy, so switching on pretty printing here does not affect other
    // users of the shared settings.
    auto pretty = makeJSONEncoder();
    pretty.prettyPrinted = true;
    const auto written = pretty.encode(catalogueAsJSON());
    const auto stored = storedCatalogue();
    // Without this stop, an unreadable file would go on as empty text, which the parser refuses
    // with an error that says nothing about the file.
    ASSERT_FALSE(stored.empty());
    // Does not end the test on a mismatch, so the loop below still runs and says which tool
    // differs.
    EXPECT_EQ(written, stored);
    // Record by record, so a slip names its tool.
    const auto storedRecords = *JSONValue::parse(stored).arrayValue();
    // The loop uses one index for both lists, so their sizes must agree before it starts.
    ASSERT_EQ(storedRecords.size(), Catalog::tools().size());
    for (std::size_t index = 0; index < storedRecords.size(); ++index) {
        const auto& tool = Catalog::tools()[index];
        // The subscript gives a pointer to the member, hence the star. Comparing JSONValue with
        // JSONValue also checks that the stored member is text.
        EXPECT_EQ(JSONValue(tool.title), *storedRecords[index]["title"]) << tool.name;
        EXPECT_EQ(JSONValue(tool.description), *storedRecords[index]["description"]) << tool.name;
        EXPECT_EQ(tool.inputSchema, *storedRecords[index]["inputSchema"]) << tool.name;
    }
}

TEST(AgentToolCatalog, PlatformTextsAndSharedPieces) {
    EXPECT_EQ(named("show_in_finder").description,
              "Reveal files or folders in File Manager (Photo \xE2\x80\xBA Show in File Manager). This brings File Manager to the front.");
    EXPECT_NE(named("copy_from_device").description.find("to a folder on the computer (File"), std::string::npos);
    const auto& assess = named("assess_photos").description;
    EXPECT_NE(assess.find("faces (OpenCV) \xE2\x80\x94 count"), std::string::npos);
    EXPECT_NE(assess.find("Near-duplicates across the given photos: OpenCV feature print distance (on a 224 px copy) \xE2\x89\xA4"),
              std::string::npos);
    const auto& mask = named("edit_mask").description;
    // Two newlines make three lines of text. The check on the last character below rules out a
    // trailing newline.
    EXPECT_EQ(std::count(mask.begin(), mask.end(), '\n'), 2);
    EXPECT_EQ(mask.back(), '.');
    // Takes the last 174 bytes, so this holds only if the shared note is exactly that long and
    // closes the description.
    EXPECT_EQ(named("targeted_adjust").description.substr(named("targeted_adjust").description.size() - 174),
              Catalog::pointColorStepNote());
    EXPECT_EQ(Catalog::editStepNote().size(), 278u);

    // Each pair joins a tool name to the one argument of it that photoArgument() reports, such as
    // folder for list_photos.
    EXPECT_EQ(Catalog::photoArguments().size(), 30u);
    EXPECT_EQ(Catalog::photoArguments().front(), (std::pair<std::string, std::string>{"list_photos", "folder"}));
    EXPECT_EQ(Catalog::photoArguments().back(), (std::pair<std::string, std::string>{"assess_photos", "paths"}));
    EXPECT_EQ(*Catalog::photoArgument("copy_from_device"), "device");
    // open_folder does take a path but has no entry here, which agrees with validation accepting
    // an empty path for it while refusing one for get_recipe.
    EXPECT_EQ(Catalog::photoArgument("open_folder"), nullptr);

    std::vector<std::string> categories;
    // The expected names come from the raw values of the enumeration in allCases order, so adding,
    // renaming or moving a category has to show in the tool schemas as well.
    for (const auto category : veldra::allCases<veldra::EditCategory>()) categories.push_back(veldra::rawValue(category));
    EXPECT_EQ(Catalog::settingGroupNames(), categories);
    EXPECT_EQ(Catalog::settingGroupNames().size(), 14u);

    // Arguments "exactly as for export" are the same schemas.
    const auto& exportProperties = *named("export").inputSchema["properties"];
    const auto& convertProperties = *named("quick_convert").inputSchema["properties"];
    for (const char* name : {"long_edge", "metadata", "watermark", "subfolder", "sharpening_amount"}) {
        // Both sides are dereferenced, so the schemas are compared by content and may be separate
        // copies.
        EXPECT_EQ(*exportProperties[name], *convertProperties[name]) << name;
    }
}

// Eight threads ask for the list at once and must all get the same address, which would fail if
// two of them each built their own.
TEST(AgentToolCatalog, BuiltOnceUnderConcurrentFirstUse) {
    std::vector<const std::vector<AgentTool>*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < seen.size(); ++index) {
        // The index is captured by value because the loop goes on changing it while threads start.
        // Each thread writes only its own slot of a vector that no longer grows, so no lock is
        // needed.
        threads.emplace_back([&seen, index] { seen[index] = &Catalog::tools(); });
    }
    // The slots may be read only after every thread has been joined.
    for (auto& thread : threads) thread.join();
    for (const auto* list : seen) EXPECT_EQ(list, seen.front());
}

// Messages are compared word for word, so new wording in validation must be copied here. Null
// counts as absent: a null optional argument is accepted, and a null path is reported as missing.
// A whole number may be written 3.0, but 2.5 and the text "3" are not integers.
TEST(AgentToolCatalog, ValidationMessages) {
    const struct {
        // The tool decides how an empty path is treated. It is refused for the argument that
        // photoArgument() names, as with device for copy_from_device, and accepted for open_folder
        // and manage_preset. A relative path is accepted.
        const char* tool;
        // Elements of an array are checked and named by an index from 0, so the number in
        // ["/a","/b",3] is reported as paths[2]. Members of an object argument are not looked
        // into: a watermark passes with an unknown key, while the text "none" in its place fails.
        const char* arguments;
        // The curly quotes are written as byte escapes. Where the next letter is a hexadecimal
        // digit the literal is split, because an escape takes in every such digit that follows:
        // \x9C before "changes" would otherwise swallow the c.
        const char* message;
    } cases[] = {
        {"get_state", "{}", "accepted"},
        {"get_state", R"({"x":1})", "Unknown argument \xE2\x80\x9Cx\xE2\x80\x9D for get_state. Known: ."},
        {"update_recipe", R"({"path":"/a","chnages":{}})",
         "Unknown argument \xE2\x80\x9C" "chnages\xE2\x80\x9D for update_recipe. Known: changes, label, path."},
        {"targeted_adjust", R"({"path":"/a"})", "Missing required argument \xE2\x80\x9Cpoint\xE2\x80\x9D for targeted_adjust."},
        {"targeted_adjust", R"({"path":"/a","property":"hue","amount":1})",
         "Missing required argument \xE2\x80\x9Cpoint\xE2\x80\x9D for targeted_adjust."},
        {"get_state", "null", "Arguments must be an object."},
        {"get_state", "[]", "Arguments must be an object."},
        {"get_state", R"("s")", "Arguments must be an object."},
        {"set_view", R"({"threshold":95})", "\xE2\x80\x9Cthreshold\xE2\x80\x9D must be a string."},
        {"set_view", R"({"threshold":"90"})", "\xE2\x80\x9Cthreshold\xE2\x80\x9D must be one of: 95, 98, 100."},
        {"set_view", R"({"threshold":"98","zoom":"in"})", "accepted"},
        {"set_view", R"({"zoom":100})", "\xE2\x80\x9Czoom\xE2\x80\x9D must be a string."},
        // Missing before mistyped; of two mistyped, the first name.
        {"render_preview", R"({"max_size":"big"})", "Missing required argument \xE2\x80\x9Cpath\xE2\x80\x9D for render_preview."},
        {"render_preview", R"({"path":"/a","original":1,"max_size":"big"})", "\xE2\x80\x9Cmax_size\xE2\x80\x9D must be an integer."},
        {"render_preview", R"({"path":"/a","max_size":3.0,"original":null})", "accepted"},
        {"render_preview", R"({"path":null})", "Missing required argument \xE2\x80\x9Cpath\xE2\x80\x9D for render_preview."},
        {"render_preview", R"({"path":"/a","max_size":2.5})", "\xE2\x80\x9Cmax_size\xE2\x80\x9D must be an integer."},
        {"render_preview", R"({"path":"/a","max_size":"3"})", "\xE2\x80\x9Cmax_size\xE2\x80\x9D must be an integer."},
        {"jump_to_history", R"({"path":"/a","index":-4})", "accepted"},
        {"set_rating", R"({"paths":"/a"})", "\xE2\x80\x9Cpaths\xE2\x80\x9D must be a array."},
        {"update_recipe", R"({"path":"/a","changes":5})", "\xE2\x80\x9C" "changes\xE2\x80\x9D must be a object."},
        {"set_rating", R"({"paths":["/a","/b",3]})", "\xE2\x80\x9Cpaths[2]\xE2\x80\x9D must be a string."},
        {"assess_photos", R"({"paths":["/a"],"include":["faces","smiles"]})",
         "\xE2\x80\x9Cinclude[1]\xE2\x80\x9D must be one of: sharpness, exposure, faces, duplicates."},
        {"set_rating", R"({"paths":[]})", "\xE2\x80\x9Cpaths\xE2\x80\x9D must name at least one photo."},
        {"get_recipe", R"({"path":""})", "\xE2\x80\x9Cpath\xE2\x80\x9D must be an absolute path."},
        {"get_recipe", R"({"path":"relative.dng"})", "accepted"},
        {"list_photos", R"({"folder":""})", "\xE2\x80\x9C" "folder\xE2\x80\x9D must be an absolute path."},
        {"copy_from_device", R"({"device":"","destination":""})", "\xE2\x80\x9C" "device\xE2\x80\x9D must be an absolute path."},
        {"open_folder", R"({"path":""})", "accepted"},
        {"manage_preset", R"({"action":"create","path":""})", "accepted"},
        {"export", R"({"paths":["/a"],"watermark":{"type":"sparkles","bogus":1}})", "accepted"},
        {"export", R"({"paths":["/a"],"watermark":"none"})", "\xE2\x80\x9Cwatermark\xE2\x80\x9D must be a object."},
        {"targeted_adjust", R"({"path":"/a","point":{"x":0.5},"target":"color_mixer","property":"hue","amount":10})", "accepted"},
        {"transform", R"({"path":"/a","rotate":"left","flip":"vertical","reset":true})", "accepted"},
        {"edit_mask", R"({"path":"/a","action":"paint"})",
         "\xE2\x80\x9C" "action\xE2\x80\x9D must be one of: add, add_component, update_component, remove_component, set, delete, select."},
    };
    // Many rows share a tool, so the arguments are printed as well to tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(problem(c.tool, c.arguments), c.message) << c.tool << " " << c.arguments;
}

// The path in the message grows with the depth. In [[1],[2,0.5]] the outer element 1 is [2,0.5]
// and its element 1 is 0.5, which gives grid[1][1].
TEST(AgentToolCatalog, CheckValueOfNestedArrays) {
    const auto schema = Catalog::arrayProperty(Catalog::arrayProperty(JSONValue::Object{{"type", "integer"}}, "inner"), "outer");
    EXPECT_EQ(Catalog::checkValue(JSONValue::parse("[[1],[2,0.5]]"), schema, "grid"),
              "\xE2\x80\x9Cgrid[1][1]\xE2\x80\x9D must be an integer.");
    EXPECT_EQ(Catalog::checkValue(JSONValue::parse("[[1],[2,3]]"), schema, "grid"), std::nullopt);
    // A schema that is not an object places no demand on the value, so anything passes.
    EXPECT_EQ(Catalog::checkValue(JSONValue(1), JSONValue("not a schema"), "x"), std::nullopt);
    // Enumerations compare whole values; only their texts are listed.
    const JSONValue mixed = JSONValue::Object{{"enum", JSONValue::Array{"a", 1, true}}};
    EXPECT_EQ(Catalog::checkValue(JSONValue(1), mixed, "m"), std::nullopt);
    EXPECT_EQ(Catalog::checkValue(JSONValue(false), mixed, "m"), "\xE2\x80\x9Cm\xE2\x80\x9D must be one of: a.");
}

// Converting a double outside the range of the integer type is undefined in C++, so the limits
// have to be tested before the cast.
TEST(AgentToolCatalog, IntegerArgumentsClampToTheInt64Range) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(Catalog::integerArgument(JSONValue(1e20)), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Catalog::integerArgument(JSONValue(-1e20)), std::numeric_limits<std::int64_t>::min());
    // This is 2^63, one above the largest int64. That largest value has no exact double and rounds
    // to 2^63, so an upper check must treat equality as too large. The lower limit, -2^63, is
    // exact and fits.
    EXPECT_EQ(Catalog::integerArgument(JSONValue(9223372036854775808.0)), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(Catalog::integerArgument(JSONValue(-9223372036854775808.0)), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(Catalog::integerArgument(JSONValue(-3.0)), -3);
    // A half is rounded up here, neither cut to 2 nor taken to the even neighbour. Validation
    // refuses 2.5 for an integer argument, so this shows the conversion on its own.
    EXPECT_EQ(Catalog::integerArgument(JSONValue(2.5)), 3);
    // NaN lies on neither side of the range, so there is no limit to clamp it to and the result is
    // empty.
    EXPECT_EQ(Catalog::integerArgument(JSONValue(nan)), std::nullopt);
    EXPECT_EQ(Catalog::integerArgument(JSONValue("4")), std::nullopt);
}
