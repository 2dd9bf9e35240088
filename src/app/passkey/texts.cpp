/*
 * Holds three constant sets of sheet texts and picks one by interface language; Traditional
 * Chinese covers every language value other than English and Simplified Chinese. fill puts the
 * relying party into the first "{}" of a pattern. picker_labels uses saved_at to tell apart
 * records whose plain labels are the same.
 */
#include "app/passkey/texts.h"

#include <ctime>

namespace vanu::passkey {
namespace {

// Listed in the order of SheetTexts' members: picker title, continue, cancel, existing passkey, no
// passkey, its explanation, OK.
constexpr SheetTexts english{
    "Sign In to {}",
    "Continue",
    "Cancel",
    "This App Already Has a Passkey for {}",
    "No Passkey for {}",
    "Passkeys in iCloud Keychain can't be used in this app. Sign in another way, then add a passkey in the site's "
    "settings.",
    "OK",
};

constexpr SheetTexts simplified_chinese{
    "登录 {}",
    "继续",
    "取消",
    "这个应用里已经有 {} 的通行密钥",
    "这个应用里没有 {} 的通行密钥",
    "iCloud 钥匙串里的通行密钥在这里用不了，可以先用其他方式登录，再到网站设置里添加通行密钥。",
    "好",
};

constexpr SheetTexts traditional_chinese{
    "登入 {}",
    "繼續",
    "取消",
    "這個應用程式裡已經有 {} 的通行密鑰",
    "這個應用程式裡沒有 {} 的通行密鑰",
    "iCloud 鑰匙圈裡的通行密鑰在這裡無法使用，可以先用其他方式登入，再到網站設定裡加入通行密鑰。",
    "好",
};

}  // namespace

// Replaces only the first "{}". A pattern without one comes back unchanged, and a "{}" inside the
// value is not replaced again.
std::string fill(std::string_view pattern, std::string_view value) {
    std::string out(pattern);
    if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
    return out;
}

std::string passkey_prompt_text(CeremonyKind kind, std::string_view rp_id, LanguageKind language) {
    const bool create = kind == CeremonyKind::Create;
    switch (language) {
        case LanguageKind::English: return fill(create ? "save a passkey for {}" : "sign in to {}", rp_id);
        case LanguageKind::SimplifiedChinese: return fill(create ? "为 {} 存储通行密钥" : "登录 {}", rp_id);
        default: return fill(create ? "為 {} 儲存通行密鑰" : "登入 {}", rp_id);
    }
}

const SheetTexts& sheet_texts(LanguageKind language) {
    switch (language) {
        case LanguageKind::English: return english;
        case LanguageKind::SimplifiedChinese: return simplified_chinese;
        default: return traditional_chinese;
    }
}

// Each record is compared with every record, itself included, so same is at least 1. With labels
// a, a, b the result is "a · <time>", "a · <time>", "b". Two records saved in the same minute can
// still end up with the same label.
std::vector<std::string> picker_labels(const std::vector<Passkey>& records) {
    std::vector<std::string> labels;
    labels.reserve(records.size());
    for (const Passkey& record : records) {
        std::size_t same = 0;
        for (const Passkey& other : records)
            if (other.label() == record.label()) ++same;
        if (same < 2)
            labels.push_back(record.label());
        else
            labels.push_back(record.label() + " \u00B7 " + saved_at(record.created));
    }
    return labels;
}

// Falls back to the plain decimal seconds when localtime_r fails or strftime writes nothing.
std::string saved_at(std::uint64_t seconds) {
    std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&when, &local)) return std::to_string(seconds);
    char text[128];
    // The locale's date, then hours and minutes.
    std::size_t size = std::strftime(text, sizeof text, "%x %H:%M", &local);
    return size ? std::string(text, size) : std::to_string(seconds);
}

}  // namespace vanu::passkey
