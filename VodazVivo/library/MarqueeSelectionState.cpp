/*
 * Defines the notifier's destructor out of line, once for all includers.
 */
#include "VodazVivo/library/MarqueeSelectionState.h"

namespace vodaz {

MarqueeSelectionNotifier::~MarqueeSelectionNotifier() = default;

} // namespace vodaz
