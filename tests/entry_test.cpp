// The plugin entry ZEVOplugin: its format table, its creation routine, and
// null for every other query. The routine's behaviour over sources the host
// opened is in creation_test.cpp (the Entry* routes).
#include "zevo.h"
#include "zevoflac.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(PluginEntry, FormatTableNamesBothFormatsNativeFirst)
{
    const auto *info = static_cast<const PluginInfo *>(ZEVOplugin(PLUGIN_QUERY_INFO));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->version, 0x02040002u);
    ASSERT_EQ(info->format_count, 2u);
    ASSERT_NE(info->formats, nullptr);

    EXPECT_EQ(info->formats[0].type_code, 0x10900u);
    EXPECT_STREQ(info->formats[0].name, "Free Lossless Audio Codec");
    EXPECT_STREQ(info->formats[0].extensions, "*.flac;*.fla");
    EXPECT_EQ(info->formats[1].type_code, 0x10901u);
    EXPECT_STREQ(info->formats[1].name, "Free Lossless Audio Codec (Ogg)");
    EXPECT_STREQ(info->formats[1].extensions, "*.oga;*.ogg");

    // The same table every time: the host keeps the pointer.
    EXPECT_EQ(ZEVOplugin(PLUGIN_QUERY_INFO), info);
}

TEST(PluginEntry, HostSeesTheSameTableAndRoutine)
{
    ZevoPlugin *plugin = zevo_plugin_load(ZEVOFLAC_PLUGIN_PATH);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(zevo_error(), ERR_NONE);
    EXPECT_EQ(zevo_plugin_info(plugin), ZEVOplugin(PLUGIN_QUERY_INFO));
    EXPECT_EQ(reinterpret_cast<const void *>(zevo_plugin_create_proc(plugin)), ZEVOplugin(PLUGIN_QUERY_CREATE));
    const PluginFormat *native = zevo_plugin_format(STREAM_TYPE_FLAC);
    const PluginFormat *ogg = zevo_plugin_format(STREAM_TYPE_FLAC_OGG);
    ASSERT_NE(native, nullptr);
    ASSERT_NE(ogg, nullptr);
    EXPECT_STREQ(native->name, "Free Lossless Audio Codec");
    EXPECT_STREQ(ogg->name, "Free Lossless Audio Codec (Ogg)");
}

TEST(PluginEntry, CreationRoutineIsTheSameEveryTime)
{
    const void *routine = ZEVOplugin(PLUGIN_QUERY_CREATE);
    ASSERT_NE(routine, nullptr);
    EXPECT_EQ(ZEVOplugin(PLUGIN_QUERY_CREATE), routine);
    EXPECT_NE(routine, ZEVOplugin(PLUGIN_QUERY_INFO));
}

TEST(PluginEntry, OtherQueriesAnswerNull)
{
    // Neighbours of the two queries, high bits that a masking entry would
    // drop, and the extremes.
    for (uint32_t query : {2u, 3u, 4u, 9u, 0x100u, 0x10000u, 0x10001u, 0x80000000u, 0x80000001u, 0xFFFFFFFEu,
                           0xFFFFFFFFu}) {
        EXPECT_EQ(ZEVOplugin(query), nullptr) << std::hex << query;
    }
}

} // namespace
