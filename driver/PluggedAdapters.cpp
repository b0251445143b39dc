/*
 * Scans a sysfs tree for CAN adapters that are ready to read, and turns each one into a channel
 * setting with a readable description. FindPluggedAdapters fills one vector: SocketCAN interfaces
 * come first, then USB serial ttys, each group in name order. The helpers share nothing but the
 * sysfs root and that vector. A missing folder, attribute or link never raises an error; it drops
 * an entry or shortens its description. The two line builders turn an empty result, or a result
 * with several entries, into the message shown to the user.
 */
#include "PluggedAdapters.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr unsigned long CanDeviceType = 280;  // ARPHRD_CAN
constexpr unsigned long InterfaceUp = 0x1;     // IFF_UP
// From a tty's device up to the USB device that carries the ids: its interface for cdc_acm,
// the usb-serial port then its interface for ttyUSB.
constexpr int UsbDeviceLevels = 3;

// Entries are matched in table order and the first hit wins. An entry with a product name matches
// only when the device's product string equals it, so kinds that share ids can be told apart. A
// link with '@' carries a line speed, which FindUsbSerialAdapters moves behind the tty path.
constexpr auto Known = std::to_array<KnownUsbAdapter>({
    {"ad50", "60c4", nullptr, "CANable or CANtact, slcan firmware", "slcan"},
    {"16d0", "117e", nullptr, "CANable 2.0, slcan firmware", "slcan"},
    {"04d8", "000a", "USBtin", "USBtin", "slcan"},
    {"0403", "ffa8", nullptr, "LAWICEL CANUSB", "slcan@3000000"},
    {"0403", "d9aa", nullptr, "Actisense NGT-1", "actisense"},
    {"0403", "d9ae", nullptr, "Actisense NGX-1", "actisense"},
});

// The first line of a sysfs attribute, or nothing where it cannot be read.
std::optional<std::string> Attribute(const fs::path& path)
{
    std::ifstream file(path);
    std::string line;
    // A failed open and an empty file both give nothing. A file whose first line is blank gives an
    // empty string, which Number then rejects.
    if (!file || !std::getline(file, line))
        return std::nullopt;
    return line;
}

std::vector<std::string> SortedNames(const fs::path& folder, bool (*wanted)(const std::string&))
{
    std::vector<std::string> names;
    std::error_code error;
    // Passing the error_code keeps a missing or unreadable folder from throwing. The loop just
    // ends and returns the names collected so far, possibly none.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (wanted(name))
            names.push_back(std::move(name));
    }
    // Sorting gives the by-name order, since directory_iterator order is unspecified.
    std::sort(names.begin(), names.end());
    return names;
}

bool AnyName(const std::string&) { return true; }
bool UsbSerialName(const std::string& name) { return name.starts_with("ttyACM") || name.starts_with("ttyUSB"); }

std::optional<unsigned long> Number(const std::optional<std::string>& text, int base)
{
    if (!text || text->empty())
        return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text->c_str(), &end, base);
    // Only a string that is a number to its end counts. "280" gives 280, but "280x" or " " stop
    // early and give nothing. In base 16, flags "0x1003" give 0x1003.
    return *end == '\0' ? std::optional(value) : std::nullopt;
}

void FindCanInterfaces(const fs::path& sysRoot, std::vector<PluggedAdapter>& found)
{
    const fs::path net = sysRoot / "class/net";
    for (const std::string& name : SortedNames(net, AnyName)) {
        const fs::path interface = net / name;
        const std::optional<unsigned long> type = Number(Attribute(interface / "type"), 10);
        const std::optional<unsigned long> flags = Number(Attribute(interface / "flags"), 16);
        // A missing type or flags attribute skips the interface. For example, flags 0x1002 have
        // bit 0 clear, so the interface is skipped even when its type is 280.
        if (type != CanDeviceType || !flags || (*flags & InterfaceUp) == 0)
            continue;
        std::string what = "SocketCAN interface, up";
        // The kernel's own word for an interface up without its carrier.
        if (Attribute(interface / "operstate") == "down")
            what += ", carrier off";
        std::error_code error;
        // The driver is named only when the device/driver link resolves; otherwise the description
        // simply lacks that part.
        const fs::path driver = fs::read_symlink(interface / "device/driver", error);
        if (!error)
            what += ", driver " + driver.filename().string();
        found.push_back({"socketcan:" + name, what});
    }
}

const KnownUsbAdapter* KnownAdapter(const fs::path& usbDevice)
{
    const std::optional<std::string> vendor = Attribute(usbDevice / "idVendor");
    const std::optional<std::string> product = Attribute(usbDevice / "idProduct");
    const std::optional<std::string> productName = Attribute(usbDevice / "product");
    for (const KnownUsbAdapter& known : Known) {
        // Comparing the optionals with C strings means an unreadable attribute never matches. A
        // null productName in the table accepts any product string, including none.
        if (vendor == known.vendorId && product == known.productId &&
            (known.productName == nullptr || productName == known.productName))
            return &known;
    }
    return nullptr;
}

void FindUsbSerialAdapters(const fs::path& sysRoot, std::vector<PluggedAdapter>& found)
{
    const fs::path ttys = sysRoot / "class/tty";
    for (const std::string& name : SortedNames(ttys, UsbSerialName)) {
        std::error_code error;
        // canonical resolves the tty's device link to the real device path, so parent_path climbs
        // the USB device hierarchy rather than the class folder.
        fs::path device = fs::canonical(ttys / name / "device", error);
        // Climbs at most three parents until a folder with idVendor appears. If none does,
        // KnownAdapter reads missing files in the last folder and finds no match.
        for (int level = 0; !error && level < UsbDeviceLevels && !fs::exists(device / "idVendor");
             ++level)
            device = device.parent_path();
        const KnownUsbAdapter* known = error ? nullptr : KnownAdapter(device);
        if (known == nullptr)
            continue;
        const std::string_view link = known->link;
        // For "slcan@3000000" on ttyUSB0 the setting is slcan:/dev/ttyUSB0@3000000. For a plain
        // "slcan" on ttyACM0, at is npos, substr keeps the whole link and nothing is appended,
        // giving slcan:/dev/ttyACM0.
        const size_t at = link.find('@');
        std::string what = std::string(known->name) + ", USB " + known->vendorId + ":" + known->productId;
        // The device's own product string is quoted after the ids when it can be read.
        if (const std::optional<std::string> product = Attribute(device / "product"))
            what += " \"" + *product + "\"";
        found.push_back({std::string(link.substr(0, at)) + ":/dev/" + name +
                             (at == std::string_view::npos ? "" : std::string(link.substr(at))),
                         what});
    }
}

}  // namespace

std::span<const KnownUsbAdapter> KnownUsbAdapters()
{
    return Known;
}

std::vector<PluggedAdapter> FindPluggedAdapters(const std::string& sysRoot)
{
    std::vector<PluggedAdapter> found;
    FindCanInterfaces(sysRoot, found);
    FindUsbSerialAdapters(sysRoot, found);
    return found;
}

std::vector<PluggedAdapter> FindPluggedAdapters()
{
    const char* root = std::getenv(SysRootVariable);
    // An unset or empty variable falls back to /sys. Any other value is used as is, and a path
    // that does not exist yields an empty result.
    return FindPluggedAdapters(root == nullptr || *root == '\0' ? "/sys" : root);
}

std::string NothingPluggedLine()
{
    std::string kinds;
    for (const KnownUsbAdapter& known : Known)
        kinds += (kinds.empty() ? "" : "; ") + std::string(known.name);
    return "auto: no adapter found: no SocketCAN interface is up and no USB serial adapter of a known "
           "kind is plugged in (" + kinds + "). Plug one in, bring a CAN interface up (sudo ip link set "
           "can0 up type can bitrate 250000), or name the channel: veille-bus --channel <plugin>:<interface>, "
           "or channel=<plugin>:<interface> in ~/.config/veille-bus/veille-bus.conf";
}

std::string SeveralPluggedLine(const std::vector<PluggedAdapter>& found)
{
    std::string named;
    for (const PluggedAdapter& one : found)
        named += (named.empty() ? "" : ", ") + one.setting;
    return "auto: " + std::to_string(found.size()) + " adapters are plugged in: name the one to read, " + named;
}
