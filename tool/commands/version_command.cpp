#include "commands/version_command.hpp"

#include "common/plugin_loader.hpp"

#include <zevo.h>

#include <cinttypes>
#include <cstdio>

namespace zevoflac {

namespace {

unsigned version_byte(uint32_t word, int index) { return (word >> (24 - 8 * index)) & 0xFFu; }
unsigned version_release(uint32_t word) { return word & 0xFFFFu; }

}  // namespace

int run_version(const std::string &plugin_option) {
    // Both words keep major and minor in their high half. The host's low half
    // is a build number; the plugin's is its release within the host's line,
    // so 0x02040002 is the plugin's (and its packages') version 2.4.2.
    const uint32_t host = ZEVO_GetVersion();
    std::printf("libzevo %u.%u (0x%08" PRIx32 ")\n", version_byte(host, 0), version_byte(host, 1), host);

    const PluginLoad load = load_plugin(plugin_option);
    if (load.plugin == nullptr) {
        std::fflush(stdout);
        std::fprintf(stderr, "zevoflac: %s\n", plugin_failure_message(load).c_str());
        return 1;
    }
    const PluginInfo *info = zevo_plugin_info(load.plugin.get());
    std::printf("libzevoflac %u.%u.%u (0x%08" PRIx32 ") from %s\n", version_byte(info->version, 0),
                version_byte(info->version, 1), version_release(info->version), info->version, load.path.c_str());
    for (uint32_t i = 0; i < info->format_count; ++i) {
        const PluginFormat &format = info->formats[i];
        std::printf("  0x%05" PRIx32 "  %s (%s)\n", format.type_code, format.name ? format.name : "",
                    format.extensions ? format.extensions : "");
    }
    return 0;
}

}  // namespace zevoflac
