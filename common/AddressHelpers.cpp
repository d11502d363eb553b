/*
 * Works on IPv4 addresses as plain text: it lists the machine's own, classifies them by their
 * leading characters and cuts filter entries into padded fields. The classes drive the search for
 * a public or a LAN address among the local ones. NextFilterOctet eats an entry from the left, one
 * field per call, and produces the fixed-width form that IsInvalidOctetRange relies on.
 */
#include "common/AddressHelpers.h"

#include "platform/AddressTable.h"

namespace tellar {

namespace {

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Decimal digits only; anything else counts as 500 (never acceptable).
int OctetNumber(const std::string& text) {
    // At most nine digits keep value within int.
    if (text.empty() || text.size() > 9) return 500;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 500;
        value = value * 10 + (c - '0');
    }
    return value;
}

void PadTo3(std::string& number) {
    if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
}

}  // namespace

std::string IPv4ToText(uint32_t address) {
    return std::to_string(address & 0xFF) + "." + std::to_string((address >> 8) & 0xFF) + "." +
           std::to_string((address >> 16) & 0xFF) + "." + std::to_string((address >> 24) & 0xFF);
}

StringList LocalIPv4List() {
    StringList list;
    for (uint32_t address : LocalIPv4Table())
        if (address != 0) list.Add(IPv4ToText(address));
    if (list.Empty()) list.Add("127.0.0.1");
    return list;
}

int ClassifyIPv4(const std::string& address) {
    if (address == "127.0.0.1" || address == "0.0.0.0") return kIPv4Loopback;
    if (StartsWith(address, "172")) {
        std::string rest = address.size() > 4 ? address.substr(4) : std::string();
        size_t dot = rest.find('.');
        if (dot == 2) {
            int second = OctetNumber(rest.substr(0, 2));
            if (second >= 16 && second <= 31) return kIPv4Private172;
        }
        return kIPv4Public;
    }
    if (StartsWith(address, "192.168")) return kIPv4Private192;
    if (StartsWith(address, "169.254")) return kIPv4LinkLocal;
    if (StartsWith(address, "10.")) return kIPv4Private10;
    return kIPv4Public;
}

bool IsPublicIPv4(const std::string& address) {
    return address.size() > 6 && ClassifyIPv4(address) == kIPv4Public;
}

bool IsRoutableAddress(const std::string& address) {
    if (address == "0.0.0.0" || address == "127.0.0.1") return false;
    return !(StartsWith(address, "192.168.") || StartsWith(address, "172.16.") || StartsWith(address, "10."));
}

bool FindPublicLocalAddress(std::string& address) {
    for (const auto& local : LocalIPv4List()) {
        address = local;
        if (IsPublicIPv4(local)) return true;
    }
    return false;
}

std::string LanAddressOfSameClass(const std::string& address) {
    // A public address gets the empty text, since no local address can be non-public and of the
    // public class at once.
    int wanted = ClassifyIPv4(address);
    for (const auto& local : LocalIPv4List())
        if (!IsPublicIPv4(local) && ClassifyIPv4(local) == wanted) return local;
    return std::string();
}

std::string CutAtDot(std::string& text) {
    size_t dot = text.find('.');
    std::string head;
    if (dot == std::string::npos) {
        head = std::move(text);
        text.clear();
    } else {
        head = text.substr(0, dot);
        text.erase(0, dot + 1);
    }
    return head;
}

void SplitRange(const std::string& field, std::string& low, std::string& high) {
    size_t dash = field.find('-');
    if (dash == std::string::npos) {
        low = field;
        high = field;
    } else {
        low = field.substr(0, dash);
        high = field.substr(dash + 1);
    }
}

void PadOctetRange(std::string& field) {
    std::string low, high;
    SplitRange(field, low, high);
    bool range = field.find('-') != std::string::npos;
    PadTo3(low);
    if (range) {
        PadTo3(high);
        field = low + "-" + high;
    } else {
        field = low;
    }
}

std::string NextFilterOctet(std::string& entry) {
    // An exhausted entry yields "" here, which the padding turns into "000", so a missing field
    // reads as zero.
    std::string field = CutAtDot(entry);
    PadOctetRange(field);
    return field;
}

// Reads by position: in "005-020" the low part is characters 0 to 2, the dash is 3 and the high
// part starts at 4. "1000" fails because its fourth character is no dash.
bool IsInvalidOctetRange(const std::string& field) {
    int low = OctetNumber(field.substr(0, 3));
    if (low > 255) return true;
    if (field.size() >= 4 && field[3] != '-') return true;
    if (field.size() <= 4) return false;
    return OctetNumber(field.substr(4)) > 255;
}

}  // namespace tellar
