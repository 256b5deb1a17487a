// The JSON of the tools' reply records: every required field, each optional one only when set.

#include <cstdio>

#include "VodazVivo/agent-tools/AgentToolbox.h"

namespace vodaz {

namespace {

using olvani::JSONValue;

// The iterator range turns each string into a JSON value; an empty list is written as an empty
// array.
JSONValue strings(const std::vector<std::string>& texts) { return JSONValue::Array(texts.begin(), texts.end()); }

// An empty optional leaves the key out altogether instead of writing null. The write function
// turns the contained value into JSON and is not called when there is none.
template <typename Value, typename Write>
void setIfPresent(JSONValue::Object& object, const char* key, const std::optional<Value>& value, Write write) {
    if (value) object.emplace(key, write(*value));
}

// Gives the implicit conversion from string a name, so that it can be passed to setIfPresent as a
// function.
JSONValue text(const std::string& value) { return value; }
JSONValue date(const AgentToolbox::Date& value) { return AgentToolbox::isoDate(value); }

} // namespace

// Formats in UTC with whole seconds. A time 90061.7 seconds after the epoch is floored to 90061,
// which is day 1 with 3661 seconds left, so the result is "1970-01-02T01:01:01Z".
std::string AgentToolbox::isoDate(Date date) {
    using namespace std::chrono;
    // floor rounds towards the past, unlike a duration cast. Half a second before 1970 thus
    // becomes 23:59:59 of the previous day, and the time of day below stays non-negative.
    const auto seconds = floor<std::chrono::seconds>(date);
    const auto day = floor<days>(seconds);
    const year_month_day calendar{day};
    const hh_mm_ss time{seconds - day};
    // The usual text takes 20 characters and the closing NUL, so 32 leaves room for longer or
    // negative years.
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<int>(calendar.year()),
                  static_cast<unsigned>(calendar.month()), static_cast<unsigned>(calendar.day()),
                  static_cast<long long>(time.hours().count()), static_cast<long long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return text;
}

std::string AgentToolbox::jsonReply(const olvani::JSONValue& value) {
    auto encoder = olvani::makeJSONEncoder();
    encoder.prettyPrinted = true;
    return encoder.encode(value);
}

JSONValue AgentToolbox::PhotoInfo::json() const {
    JSONValue::Object object{{"name", name},     {"path", path},   {"rating", rating},
                             {"flag", flag},     {"colorLabel", colorLabel}, {"edited", edited}};
    setIfPresent(object, "type", type, text);
    setIfPresent(object, "captured", captured, date);
    setIfPresent(object, "camera", camera, text);
    setIfPresent(object, "exposure", exposure, text);
    return object;
}

JSONValue AgentToolbox::PresetInfo::json() const {
    return JSONValue::Object{{"name", name}, {"builtIn", builtIn}, {"categories", strings(categories)}};
}

JSONValue AgentToolbox::DeviceInfo::json() const {
    return JSONValue::Object{{"name", name}, {"path", path}, {"kind", kind}, {"shown", shown}};
}

JSONValue AgentToolbox::DeviceItem::json() const {
    JSONValue::Object object{
        {"name", name}, {"files", strings(files)}, {"type", type}, {"bytes", bytes}, {"selected", selected}};
    // The qualification is needed because the member named date hides the free function inside
    // this method.
    setIfPresent(object, "date", date, vodaz::date);
    return object;
}

JSONValue AgentToolbox::BatchResult::json() const {
    JSONValue::Object object{{"title", title},           {"completed", completed},     {"total", total},
                             {"cancelled", cancelled},   {"failures", strings(failures)},
                             {"outputs", strings(outputs)}, {"skipped", skipped}};
    // A sources list that is set but empty still appears, as an empty array; only an unset one is
    // left out.
    setIfPresent(object, "sources", sources, strings);
    return object;
}

// None of these fields is optional, so the reply has the same keys even when nothing was saved or
// skipped.
JSONValue AgentToolbox::SaveJPEGReply::json() const {
    return JSONValue::Object{{"outputs", strings(outputs)},   {"sources", strings(sources)},
                             {"skipped", strings(skipped)},   {"failures", strings(failures)},
                             {"cancelled", cancelled}};
}

} // namespace vodaz
