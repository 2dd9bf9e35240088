/*
 * Turns each error kind into the name the page sees in an error reply.
 */
#include "app/passkey/passkey_error.h"

namespace vanu::passkey {

std::string_view error_name(PasskeyError kind) {
    switch (kind) {
        case PasskeyError::NotAllowedError: return "NotAllowedError";
        case PasskeyError::SecurityError: return "SecurityError";
        case PasskeyError::InvalidStateError: return "InvalidStateError";
        case PasskeyError::NotSupportedError: return "NotSupportedError";
        case PasskeyError::TypeError: return "TypeError";
    }
    // Only a value that matches no enumerator gets here; it reads as NotAllowedError.
    return "NotAllowedError";
}

}  // namespace vanu::passkey
