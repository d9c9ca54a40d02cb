// usb_composite.cpp - the split of a composite device into functions, as the Windows generic
// parent driver does it, and the configuration block each function's device sees.
//
// Model: interface association descriptors group their interfaces first; an AudioControl
// interface that no association covers takes the AudioStreaming and MIDI interfaces its class
// 1.0 header lists (baInterfaceNr, which need not be contiguous); every other interface is a
// function of its own. Every walk is bounded by the block's bytes (header totals are not
// trusted: devices get them wrong) and by each descriptor's bLength.
#include "internal.h"

#include <sim/wdk/usb.h>
#include <usb100.h>

#include <algorithm>

namespace sim::wdk::usb {
namespace {

constexpr UCHAR kCsInterface = 0x24;
constexpr UCHAR kAcHeader = 0x01;
constexpr UCHAR kAudioControlSubclass = 0x01;
// Class 1.0 AC header: bLength, type, subtype, bcdADC (2), wTotalLength (2), bInCollection,
// baInterfaceNr[bInCollection].
constexpr size_t kAcHeaderCollectionOffset = 7;
constexpr USHORT kAudioClass20 = 0x0200;

template <class F>
void ForEachDescriptor(const std::vector<uint8_t>& block, F f) {
    const UCHAR* begin = block.data();
    const UCHAR* end = begin + block.size();
    for (const UCHAR* d = internal::WholeDescriptor(begin, end); d != nullptr;
         d = internal::NextDescriptor(d, end)) {
        f(d);
    }
}

bool Contains(const std::vector<uint8_t>& list, uint8_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

struct InterfaceInfo {
    uint8_t number;
    uint8_t cls;
    uint8_t subclass;
    std::vector<uint8_t> collection;  // an AudioControl interface's class 1.0 collection
};

// Every interface number in the order of first appearance, with its first alternate setting's
// class, and the collection of each class 1.0 AudioControl header.
std::vector<InterfaceInfo> Interfaces(const std::vector<uint8_t>& block) {
    std::vector<InterfaceInfo> out;
    InterfaceInfo* current = nullptr;
    ForEachDescriptor(block, [&](const UCHAR* d) {
        if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE && d[0] >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            const auto* i = reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(d);
            current = nullptr;
            for (auto& known : out) {
                if (known.number == i->bInterfaceNumber) {
                    return;  // another alternate setting of a known interface
                }
            }
            out.push_back({i->bInterfaceNumber, i->bInterfaceClass, i->bInterfaceSubClass, {}});
            current = &out.back();
            return;
        }
        if (current != nullptr && current->cls == USB_DEVICE_CLASS_AUDIO &&
            current->subclass == kAudioControlSubclass && d[1] == kCsInterface &&
            d[0] > kAcHeaderCollectionOffset && d[2] == kAcHeader) {
            USHORT bcdADC = USHORT(d[3] | d[4] << 8);
            if (bcdADC >= kAudioClass20) {
                return;  // class 2.0 headers carry no collection
            }
            size_t count = std::min<size_t>(d[kAcHeaderCollectionOffset],
                                            d[0] - kAcHeaderCollectionOffset - 1);
            current->collection.assign(d + kAcHeaderCollectionOffset + 1,
                                       d + kAcHeaderCollectionOffset + 1 + count);
        }
    });
    return out;
}

}  // namespace

std::vector<Function> SplitFunctions(const std::vector<uint8_t>& configuration) {
    std::vector<InterfaceInfo> interfaces = Interfaces(configuration);
    auto known = [&](uint8_t number) {
        return std::any_of(interfaces.begin(), interfaces.end(),
                           [&](const InterfaceInfo& i) { return i.number == number; });
    };
    std::vector<uint8_t> assigned;
    std::vector<Function> functions;
    ForEachDescriptor(configuration, [&](const UCHAR* d) {
        if (d[1] != USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE ||
            d[0] < sizeof(USB_INTERFACE_ASSOCIATION_DESCRIPTOR)) {
            return;
        }
        const auto* iad = reinterpret_cast<const USB_INTERFACE_ASSOCIATION_DESCRIPTOR*>(d);
        Function f;
        f.firstInterface = iad->bFirstInterface;
        for (unsigned n = iad->bFirstInterface;
             n < unsigned(iad->bFirstInterface) + iad->bInterfaceCount && n <= 0xFF; ++n) {
            if (known(uint8_t(n)) && !Contains(assigned, uint8_t(n))) {
                f.interfaces.push_back(uint8_t(n));
                assigned.push_back(uint8_t(n));
            }
        }
        if (!f.interfaces.empty()) {
            functions.push_back(f);
        }
    });
    for (const InterfaceInfo& i : interfaces) {
        if (Contains(assigned, i.number) || i.cls != USB_DEVICE_CLASS_AUDIO ||
            i.subclass != kAudioControlSubclass) {
            continue;
        }
        Function f;
        f.firstInterface = i.number;
        f.interfaces.push_back(i.number);
        assigned.push_back(i.number);
        for (uint8_t member : i.collection) {
            if (known(member) && !Contains(assigned, member)) {
                f.interfaces.push_back(member);
                assigned.push_back(member);
            }
        }
        functions.push_back(f);
    }
    for (const InterfaceInfo& i : interfaces) {
        if (!Contains(assigned, i.number)) {
            functions.push_back(Function{i.number, {i.number}});
            assigned.push_back(i.number);
        }
    }
    std::stable_sort(functions.begin(), functions.end(), [](const Function& a, const Function& b) {
        return a.firstInterface < b.firstInterface;
    });
    return functions;
}

std::vector<uint8_t> FunctionConfiguration(const std::vector<uint8_t>& configuration,
                                           const Function& function) {
    if (configuration.size() < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        return configuration;
    }
    std::vector<uint8_t> out(configuration.begin(),
                             configuration.begin() + sizeof(USB_CONFIGURATION_DESCRIPTOR));
    bool keep = false;  // whether the descriptors that follow belong to the function
    bool first = true;
    ForEachDescriptor(configuration, [&](const UCHAR* d) {
        if (first) {
            first = false;  // the configuration descriptor itself
            return;
        }
        if (d[1] == USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE &&
            d[0] >= sizeof(USB_INTERFACE_ASSOCIATION_DESCRIPTOR)) {
            keep = Contains(function.interfaces, d[2]);  // bFirstInterface
        } else if (d[1] == USB_INTERFACE_DESCRIPTOR_TYPE &&
                   d[0] >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            keep = Contains(function.interfaces, d[2]);  // bInterfaceNumber
        }
        if (keep) {
            out.insert(out.end(), d, d + d[0]);
        }
    });
    auto* header = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(out.data());
    header->wTotalLength = USHORT(std::min<size_t>(out.size(), 0xFFFF));
    header->bNumInterfaces = UCHAR(function.interfaces.size());
    return out;
}

bool IsComposite(const DeviceModel& model) {
    if (model.deviceDescriptor.size() < sizeof(USB_DEVICE_DESCRIPTOR) ||
        model.configurations.empty()) {
        return false;
    }
    const auto* device =
        reinterpret_cast<const USB_DEVICE_DESCRIPTOR*>(model.deviceDescriptor.data());
    bool compositeClass = device->bDeviceClass == 0 ||
                          (device->bDeviceClass == 0xEF && device->bDeviceSubClass == 0x02 &&
                           device->bDeviceProtocol == 0x01);
    return compositeClass && Interfaces(model.configurations[0]).size() > 1;
}

}  // namespace sim::wdk::usb
