#pragma once

#include <QString>
#include <QStringList>

namespace quillset {

// What the program asks of the desktop session it runs in.
class Environment {
public:
    virtual ~Environment() = default;
    // The user's desktop folder, or the home folder where there is no desktop folder; "" when none
    // can be had.
    virtual QString desktopFolder() = 0;
    // Executable names of the current user's processes; throws when they cannot be listed.
    virtual QStringList runningProcessNames() = 0;
};

class SystemEnvironment : public Environment {
public:
    QString desktopFolder() override;
    QStringList runningProcessNames() override;
};

} // namespace quillset
