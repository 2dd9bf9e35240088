// Which of the three interface languages the application's own texts use; shared by every
// subsystem that writes texts for the user (passkeys among them), so it sits below all of them.
#pragma once

#include "util/language_kind.h"

namespace vanu {

// Asked each time texts are built; never cached.
LanguageKind preferred_language_kind();

}  // namespace vanu
