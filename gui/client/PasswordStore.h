// Where a remembered password goes: the desktop keyring, never a file. Without
// a keyring nothing is remembered. Tests install a store of their own.
#pragma once

#include <QString>

namespace tellar {

class PasswordStore {
public:
    virtual ~PasswordStore() = default;
    // False when nothing is stored under the key or no keyring answers.
    virtual bool Read(const QString& key, QString& password) = 0;
    virtual bool Write(const QString& key, const QString& password) = 0;
    virtual void Remove(const QString& key) = 0;
};

// The store in use: the desktop keyring unless a test installed another.
PasswordStore& ProgramPasswordStore();
// Installs a store (not owned); null goes back to the keyring.
void SetProgramPasswordStore(PasswordStore* store);

}  // namespace tellar
