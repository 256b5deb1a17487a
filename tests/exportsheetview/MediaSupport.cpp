// The media suite's loop-mounted card image, shared: the sheet refuses folders on a card.
#include "tests/media/MediaSupport.cpp"
