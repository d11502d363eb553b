// The administration vocabulary. Its life brackets every use of the settings
// files: it is made first at service start (the settings lock and the empty
// settings cache are ready from then on) and freed last, when it frees every
// cached settings object without writing. The command words and their field
// lists come with the administration protocol.
#pragma once

namespace tellar {

class PLTypeList {
public:
    PLTypeList();
    // Frees the cached settings objects (nothing is written).
    ~PLTypeList();
    PLTypeList(const PLTypeList&) = delete;
    PLTypeList& operator=(const PLTypeList&) = delete;
};

}  // namespace tellar
