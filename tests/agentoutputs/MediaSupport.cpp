// The media suite's card images and program runner, shared: the directory check needs a card.
#include "tests/media/MediaSupport.cpp"
