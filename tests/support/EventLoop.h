#pragma once

#include <functional>

namespace test_support {

// Runs the event loop until done() or 20 s; returns done(). Not a timing test: the bound only
// keeps a broken case from hanging the suite.
bool waitUntil(const std::function<bool()>& done);

} // namespace test_support
