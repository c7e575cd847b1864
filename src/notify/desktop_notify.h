// Desktop notifications: the sound of a notification kind, the toast when one is due, and the
// URL protocol that a toast click starts the panel through.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace desktop_notify {

inline constexpr const char* SIGNAL_ALIAS = "korvan_signal";
inline constexpr const char* ANALYZER_ALIAS = "korvan_analyzer";

// Plays the kind's sound (when `sound_enabled`: the caller's live settings say whether sounds are
// on) and shows a toast when one is due. False only when a toast was due and neither the full nor
// the simple toast could be shown.
bool notify(const std::string& title, const std::string& message,
            const std::string& kind = "default", const std::string& action = "",
            bool app_foreground = false, bool force_toast = false, bool sound_enabled = true);

// True unless playing failed outward; nothing plays when `sound_enabled` is false. The toast rule
// plays no part.
bool play_notify_sound(const std::string& kind = "default", bool sound_enabled = true);

// Why a due toast would not appear although showing it succeeds (the user or a policy turned the
// app's toasts off); nothing when toasts show or the system cannot tell.
std::optional<std::string> toasts_turned_off();

// Registers the toast-click protocol for the current user, at most once per process.
void ensure_notify_protocol();

namespace detail {

void _ensure_notify_protocol();
bool protocol_ready();
void forget_protocol_ready();  // tests: the next request registers again
// The protocol's open command: the program in double quotes, then "%1" in double quotes.
std::string protocol_command_line();
// "file:///" and the absolute path with forward slashes, of the first toast image that exists.
std::optional<std::string> toast_image_uri();
// Sound kind "signal" or "analyzer".
void _play_notify_sound(const std::string& sound_kind);
void _play_mp3(const std::filesystem::path& file, const std::string& alias);

}  // namespace detail

}  // namespace desktop_notify
