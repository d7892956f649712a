#pragma once
// The answers of this build's configuration: an Android build for the account channel "tavimo".
#include <cstdint>

namespace build_config {
inline constexpr int16_t runtime_os = 2;
inline constexpr const char* runtime_os_name = "Android";
inline constexpr bool is_editor = false;
inline constexpr const char* language_name = "CN";
inline constexpr const char* account_channel = "tavimo";
inline constexpr const char* upload_channel = "CHANNEL2";
inline constexpr bool qa_mode = false;
inline constexpr bool open_log = false;
inline constexpr bool sandbox = true;
inline constexpr bool story_editor = false;
inline constexpr bool enable_ai_help = true;
inline constexpr bool use_sdk = true;
// The publisher's pages that the privacy prompt opens.
inline constexpr const char* privacy_policy_url = "https://www.example.com/privacy.html";
inline constexpr const char* user_agreement_url = "https://www.example.com/agreement.html";
}  // namespace build_config
