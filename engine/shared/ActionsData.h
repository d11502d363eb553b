// One connection's row in the administrators' list of online clients, as a
// session of any server reports it.
#pragma once

#include <string>

namespace tellar {

class actionsData {
public:
    std::string User;
    std::string Group;
    std::string PeerAddress;
    std::string PeerPort;
    std::string Country;
    std::string LastCommand;
    std::string Folder;
    int ActivityCode = 0;
    const void* Connection = nullptr;  // the reporting session; never shown
    std::string Progress;
    bool Tls = false;

    // The nine columns as comma text: address, port, user (+ " SSL"), group,
    // country, folder, last command, activity code, progress.
    std::string RowText() const;
};

}  // namespace tellar
