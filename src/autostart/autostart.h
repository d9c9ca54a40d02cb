// Autostart: the value "Sonvexa" in the current user's Run key, holding the quoted program path
// followed by " --tray". The registry is the only state; every call reads it afresh.
// Threads: called on the event-loop thread; takes no lock.
#ifndef SRC_AUTOSTART_AUTOSTART_H_
#define SRC_AUTOSTART_AUTOSTART_H_

#include <optional>
#include <string>
#include <variant>

namespace sonvexa::autostart {

inline constexpr char16_t kRunKeyPath[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kValueName[] = u"Sonvexa";

// The state after a call (true: on), or a failure text.
class Outcome {
  public:
    static Outcome state(bool on) { return Outcome(on); }
    static Outcome failure(std::string text) { return Outcome(std::move(text)); }
    bool ok() const { return state_.index() == 0; }
    bool value() const { return std::get<0>(state_); }
    const std::string& error() const { return std::get<1>(state_); }

  private:
    explicit Outcome(bool on) : state_(on) {}
    explicit Outcome(std::string text) : state_(std::move(text)) {}
    std::variant<bool, std::string> state_;
};

// `enabled` none: report only; true: make it on; false: make it off.
Outcome autostart(std::optional<bool> enabled);

// The program path as Windows reports it for this process (UTF-8), without a `\\?\` prefix; a
// `\\?\UNC\server\share` path becomes `\\server\share`. A failure is the error's text.
Outcome program_path(std::string& path);

// The failure text of a Windows error code: the system's message, then the code in parentheses.
std::string windows_error_text(unsigned long code);

}  // namespace sonvexa::autostart

#endif  // SRC_AUTOSTART_AUTOSTART_H_
