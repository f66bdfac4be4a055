/*
 * Gathers a run's passwords into a PasswordList. readPasswords first turns off core dumps, then
 * reads --password-file, then asks on the terminal for --ask-password. Both readers collect raw
 * bytes in a SecretText, whose buffers are wiped as they grow and when it is destroyed, and
 * addLines then splits that text into one password a line. A password file that adds nothing is a
 * usage error, while an empty answer at the prompt just adds nothing.
 */
#include "cli/Passwords.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace quillset::cli {

namespace {

// A growing buffer that wipes what it lets go of: each larger copy replaces a wiped smaller one.
class SecretText {
public:
    // Wipes the whole allocation, its capacity and not only its size.
    ~SecretText() { engine::wipe(bytes_.data(), bytes_.capacity()); }
    void append(const char* data, std::size_t size)
    {
        // Growth is done by hand, because letting insert reallocate would free the old buffer
        // unwiped. From empty, appending one byte reserves max(0, 1 + 256) = 257 bytes.
        if (bytes_.size() + size > bytes_.capacity()) {
            std::vector<char> grown;
            grown.reserve(std::max(bytes_.capacity() * 2, bytes_.size() + size + 256));
            grown.assign(bytes_.begin(), bytes_.end());
            engine::wipe(bytes_.data(), bytes_.capacity());
            bytes_.swap(grown);
        }
        bytes_.insert(bytes_.end(), data, data + size);
    }
    std::string_view text() const { return {bytes_.data(), bytes_.size()}; }

private:
    std::vector<char> bytes_;
};

// One password a line into list.
void addLines(std::string_view text, engine::PasswordList& list)
{
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.empty())
            list.add(line);
        // A last line without a newline (npos) takes the rest of the text, so the loop ends;
        // "a\r\n\nb" yields a and b.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

std::optional<std::string> readDescriptor(int fd, SecretText& text)
{
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A read cut short by a signal is retried rather than reported.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            std::string reason = std::strerror(errno);
            engine::wipe(buffer, sizeof buffer);
            return reason;
        }
        if (got == 0)
            break;
        text.append(buffer, std::size_t(got));
    }
    engine::wipe(buffer, sizeof buffer);
    return std::nullopt;
}

std::optional<std::string> readPasswordFile(const Options& options, std::istream* in, engine::PasswordList& list)
{
    SecretText text;
    // "-" means the given stream, which may be absent.
    if (options.passwordFile == "-") {
        if (!in)
            return std::string("--password-file -: there is no standard input to read");
        char buffer[4096];
        // The read that meets end of file fails yet may have filled part of the buffer; gcount
        // keeps that tail.
        while (in->read(buffer, sizeof buffer) || in->gcount() > 0)
            text.append(buffer, std::size_t(in->gcount()));
        engine::wipe(buffer, sizeof buffer);
    } else {
        int fd = ::open(options.passwordFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return "--password-file: cannot read \"" + options.passwordFile + "\" (" + std::strerror(errno) + ")";
        std::optional<std::string> fault = readDescriptor(fd, text);
        ::close(fd);
        if (fault)
            return "--password-file: cannot read \"" + options.passwordFile + "\" (" + *fault + ")";
    }
    // The size before and after tells whether this file added any password to a list that may
    // already hold some.
    std::size_t before = list.size();
    addLines(text.text(), list);
    if (list.size() == before)
        return "--password-file: \"" + options.passwordFile + "\" holds no password";
    return std::nullopt;
}

// Asks on the controlling terminal with echo off, restored however the read ends.
std::optional<std::string> askPassword(engine::PasswordList& list)
{
    int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return std::string("--ask-password: there is no terminal to ask on");
    struct termios saved {};
    // Without terminal attributes the answer is read with echo left as it is, and nothing is
    // restored.
    bool echoOff = ::tcgetattr(tty, &saved) == 0;
    if (echoOff) {
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // Canonical mode keeps line editing, so reads return once Enter is pressed.
        quiet.c_lflag |= ICANON;
        // TCSAFLUSH drops input typed before the prompt.
        echoOff = ::tcsetattr(tty, TCSAFLUSH, &quiet) == 0;
    }
    static constexpr std::string_view kPrompt = "Password: ";
    [[maybe_unused]] ssize_t shown = ::write(tty, kPrompt.data(), kPrompt.size());
    SecretText text;
    char c = 0;
    // Reads a byte at a time up to newline, end of file or error; the newline is not kept.
    while (::read(tty, &c, 1) == 1 && c != '\n')
        text.append(&c, 1);
    // Clears the last byte read from the stack.
    c = 0;
    if (echoOff)
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    shown = ::write(tty, "\n", 1);
    ::close(tty);
    addLines(text.text(), list);
    return std::nullopt;
}

} // namespace

std::optional<std::string> readPasswords(const Options& options, std::istream* in, engine::PasswordList& list)
{
    // A process that holds passwords leaves no core dump to find them in.
    if (!options.passwordFile.empty() || options.askPassword) {
        // Both the soft and the hard limit are zero, so the limit cannot be raised again.
        const struct rlimit none {
            0, 0
        };
        ::setrlimit(RLIMIT_CORE, &none);
    }
    if (!options.passwordFile.empty()) {
        if (auto fault = readPasswordFile(options, in, list))
            return fault;
    }
    if (options.askPassword)
        return askPassword(list);
    return std::nullopt;
}

} // namespace quillset::cli
