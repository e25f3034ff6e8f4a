#pragma once

#include "platform/MessageSink.h"
#include "platform/SkinLibrary.h"

namespace zubrik {

class Form1;

// Asked first, before the window or anything else of the program exists,
// with what SkinLibrary::trust() found. When the skin module's way cannot be
// trusted, says so in a box and returns false; the caller then ends the
// program with a failure status, having run nothing else.
bool trustSkinModule(const Status& trusted, MessageSink& messages);

// The window's load handler and first showing: attaches the skin, then shows
// `form` centred with the focus in Text1. When the skin module cannot be
// used, says so in a box and returns false; the window is then never shown
// and the caller ends the program with a failure status.
bool startUp(Form1& form, SkinLibrary& skin, MessageSink& messages);

} // namespace zubrik
