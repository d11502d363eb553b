#include "engine/shared/ActionsData.h"

#include "platform/StringList.h"

namespace tellar {

std::string actionsData::RowText() const {
    StringList row;
    row.Add(PeerAddress);
    row.Add(PeerPort);
    row.Add(Tls ? User + " SSL" : User);
    row.Add(Group);
    row.Add(Country);
    row.Add(Folder);
    row.Add(LastCommand);
    row.Add(std::to_string(ActivityCode));
    row.Add(Progress);
    return row.CommaText();
}

}  // namespace tellar
