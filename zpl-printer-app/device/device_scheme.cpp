/*
 * Connects libpappl's device callbacks to the bounded socket code. openRaw() attaches a
 * heap-allocated rawDevice to the libpappl device, the read and write callbacks fetch it from
 * there, and closeRaw() frees it. A caller outside libpappl reaches the same record through
 * rawDeviceOf() and sends with rawWrite(), which the write callback uses too, so nWritten counts
 * both paths.
 */
#include "device/device_scheme.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

namespace {

bool rawUri(const char* uri) {
    rawEndpoint endpoint;
    return parseRawUri(uri, kRawScheme, &endpoint);
}

bool openRaw(pappl_device_t* device, const char* deviceUri, const char* /*name*/) {
    rawEndpoint endpoint;
    if (!parseRawUri(deviceUri, kRawScheme, &endpoint)) {
        papplDeviceError(device, "Not a raw printer URI: %s (raw://HOST[:PORT])",
                         deviceUri != nullptr ? deviceUri : "");
        return false;
    }
    std::string error;
    const int fd = connectRaw(endpoint, kConnectLimit, &error);
    if (fd < 0) {
        papplDeviceError(device, "The printer: %s", error.c_str());
        return false;
    }
    // Until papplDeviceSetData() below, nothing else knows the descriptor, so a failed allocation
    // has to close it here. The non-throwing form keeps an exception from unwinding through
    // libpappl, which is C.
    auto* raw = new (std::nothrow) rawDevice;
    if (raw == nullptr) {
        close(fd);
        papplDeviceError(device, "No memory for the printer's connection");
        return false;
    }
    raw->fd = fd;
    papplDeviceSetData(device, raw);
    return true;
}

void closeRaw(pappl_device_t* device) {
    auto* raw = static_cast<rawDevice*>(papplDeviceGetData(device));
    if (raw != nullptr) {
        if (raw->bResetOnClose) {
            // Linger on with a time of 0 makes close() discard unsent data and send a reset, so it
            // has to be set before the close.
            const linger reset{1, 0};
            setsockopt(raw->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        }
        close(raw->fd);
        delete raw;
        papplDeviceSetData(device, nullptr);
    }
}

// libpappl's own writes (its buffer's flush, identify): bounded, never
// cancelled (they are short).
ssize_t writeRawDevice(pappl_device_t* device, const void* buffer, std::size_t bytes) {
    auto* raw = static_cast<rawDevice*>(papplDeviceGetData(device));
    if (raw == nullptr) {
        return -1;
    }
    const writeOutcome outcome = rawWrite(raw, buffer, bytes, kStallLimit, nullptr);
    // A partial write also returns -1; the count that did go out appears in the message and stays
    // in raw->nWritten.
    if (outcome.end != writeEnd::done) {
        papplDeviceError(device, "The printer took %zu of %zu bytes: %s", outcome.nWritten, bytes,
                         std::strerror(outcome.error != 0 ? outcome.error : EIO));
        return -1;
    }
    return static_cast<ssize_t>(outcome.nWritten);
}

ssize_t readRawDevice(pappl_device_t* device, void* buffer, std::size_t bytes) {
    auto* raw = static_cast<rawDevice*>(papplDeviceGetData(device));
    if (raw == nullptr) {
        return -1;
    }
    // A result of 0 means that nothing came within the limit or that the printer closed the
    // connection; -1 is kept for real errors.
    return readRaw(raw->fd, buffer, bytes, kReadLimit, nullptr);
}

pappl_preason_t rawStatus(pappl_device_t* /*device*/) {
    // The status poll asks the printer itself.
    return PAPPL_PREASON_NONE;
}

}  // namespace

void addRawScheme() {
    // libpappl registers its own schemes when it first opens a device,
    // unless a scheme was added before: then it adds none of them (file:,
    // usb:, socket: would be unknown). A device opened first, so they are
    // there; the null device takes nothing.
    pappl_device_t* null = papplDeviceOpen("file:///dev/null", "null", nullptr, nullptr);
    if (null != nullptr) {
        papplDeviceClose(null);
    }
    papplDeviceAddScheme(kRawScheme, PAPPL_DEVTYPE_CUSTOM_NETWORK, nullptr, openRaw, closeRaw,
                         readRawDevice, writeRawDevice, rawStatus, nullptr);
}

rawDevice* rawDeviceOf(pappl_device_t* device, const char* deviceUri) {
    // The URI check is what makes the cast below valid: a device of another scheme carries data of
    // another type.
    if (device == nullptr || !rawUri(deviceUri)) {
        return nullptr;
    }
    return static_cast<rawDevice*>(papplDeviceGetData(device));
}

writeOutcome rawWrite(rawDevice* raw, const void* data, std::size_t nBytes,
                      std::chrono::milliseconds stallLimit, const ioWatch* watch) {
    const writeOutcome outcome = writeRaw(raw->fd, data, nBytes, stallLimit, watch);
    // Counted whatever the outcome, since a stopped or stalled write may have sent part of its
    // data.
    raw->nWritten += outcome.nWritten;
    return outcome;
}
