// The host's settings for network sources and the count of memory they hold.
#ifndef ZEVO_NET_SETTINGS_H
#define ZEVO_NET_SETTINGS_H

#include <cstdint>
#include <string>

namespace zevo {

struct NetSettings {
    uint32_t connect_timeout_ms;
    uint32_t idle_timeout_ms;
    uint32_t storage_bytes;
    uint32_t max_redirects;
    uint32_t resume_tries; // new requests after a break, 0 for none
    std::string ca_file; // certificates to trust for https; empty: the system's
};

// The settings in force now; a source takes a copy when it is opened.
NetSettings net_settings();

// Network sources report every change of the memory they hold for received
// bytes here, so that zevo_net_storage_bytes can tell the total.
void net_storage_change(int64_t bytes) noexcept;

} // namespace zevo

#endif
