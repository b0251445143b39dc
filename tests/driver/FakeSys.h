// A tree of the shape of /sys for the channel auto (PluggedAdapters.h): CAN and other network
// interfaces, and ttys on USB devices as cdc_acm (ttyACM) and usb-serial (ttyUSB) place them,
// linked from class/ as the kernel links them.
#pragma once

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <string>

class FakeSys {
public:
    std::string Root() const { return root_.path().toStdString(); }

    void AddInterface(const std::string& name, int type, bool up, const char* driver = nullptr,
                      const char* operstate = "up")
    {
        const std::filesystem::path device = Path("devices/virtual/net/" + name);
        Write(device / "type", std::to_string(type));
        Write(device / "flags", up ? "0x40c1" : "0x40c0");
        Write(device / "operstate", operstate);
        if (driver != nullptr) {
            const std::filesystem::path bus = Path(std::string("bus/usb/drivers/") + driver);
            std::filesystem::create_directories(bus);
            std::filesystem::create_directories(device / "device");
            std::filesystem::create_symlink(bus, device / "device/driver");
        }
        Link("class/net/" + name, device);
    }
    void AddCan(const std::string& name, bool up, const char* driver = nullptr, const char* operstate = "up")
    {
        AddInterface(name, 280, up, driver, operstate);
    }

    // A USB device with one serial port `tty`: under the interface for ttyACM, under a port of
    // the interface for ttyUSB.
    void AddUsbSerial(const std::string& tty, const std::string& vendor, const std::string& product,
                      const char* productName = nullptr)
    {
        const std::filesystem::path usb = Path("devices/pci0000:00/usb1/1-" + std::to_string(++usbDevices_));
        Write(usb / "idVendor", vendor);
        Write(usb / "idProduct", product);
        if (productName != nullptr)
            Write(usb / "product", productName);
        const std::filesystem::path interface = usb / "1-1:1.0";
        const std::filesystem::path port = tty.starts_with("ttyUSB") ? interface / tty : interface;
        std::filesystem::create_directories(port / "tty" / tty);
        std::filesystem::create_directory_symlink(port, port / "tty" / tty / "device");
        Link("class/tty/" + tty, port / "tty" / tty);
    }

    // A tty that is no USB device's: a serial port of the board.
    void AddBoardSerial(const std::string& tty)
    {
        const std::filesystem::path port = Path("devices/platform/serial8250/tty/" + tty);
        std::filesystem::create_directories(port);
        std::filesystem::create_directory_symlink(port.parent_path().parent_path(), port / "device");
        Link("class/tty/" + tty, port);
    }

private:
    std::filesystem::path Path(const std::string& relative) const { return std::filesystem::path(Root()) / relative; }
    static void Write(const std::filesystem::path& file, const std::string& line)
    {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << line << '\n';
    }
    void Link(const std::string& relative, const std::filesystem::path& target)
    {
        std::filesystem::create_directories(Path(relative).parent_path());
        std::filesystem::create_directory_symlink(target, Path(relative));
    }

    QTemporaryDir root_;
    int usbDevices_ = 0;
};
