#include "app/extensions/host.h"

namespace vanu::extensions {

bool extensions_supported() { return true; }

}  // namespace vanu::extensions
