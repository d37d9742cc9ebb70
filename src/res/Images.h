// The XPM images behind the icon and bitmap resources. Internal to the resource table.
#pragma once

const char* const* MainFrameIconXpm();
const char* const* AboutIconXpm();
const char* const* LookupIconXpm();
const char* const* SpeakerBitmapXpm();
