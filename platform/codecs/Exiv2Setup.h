#pragma once

namespace platform::codecs {

// Sets exiv2 up once per process, before any thread uses it: quiet logging, BMFF support and
// the XMP parser with a lock, since the XMP toolkit is shared by every thread. Every exiv2 user
// calls this first; two separate set-ups raced in the toolkit's initialisation.
void prepareExiv2();

} // namespace platform::codecs
