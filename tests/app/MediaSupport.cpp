// The media suite's fake mount table, shared: the application model's tests need a memory card.
#include "tests/media/MediaSupport.cpp"
