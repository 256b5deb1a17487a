#pragma once

namespace vodaz {

// How a shown place enters the back-and-forward history: pushed as the newest place, written
// over the current place, or not recorded (the current place's anchor is still brought up to
// date).
enum class HistoryRecording { visit, replace, skip };

} // namespace vodaz
