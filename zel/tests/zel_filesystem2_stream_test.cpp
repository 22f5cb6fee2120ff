#include "zel_filesystem2_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace {

namespace file = zel::filesystem2::file;

zel::string native(const std::string& s) {
    return zel::string(zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size())));
}

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(FileStreams, ReaderAndWriterOverAFile) {
    zel::test::temp_folder dir;
    file::handle h;
    file::open_handle(h, native(dir / "f"), 13);
    {
        file::borrowing_serializer out(h);
        EXPECT_EQ(
            out.write(zel::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>("hello world"), 11)),
            11);
        EXPECT_FALSE(out.remaining());
        EXPECT_EQ(out.seekable()->seek_set(6), 6);
    }
    EXPECT_TRUE(fd_open(h.get()));  // a borrowing stream leaves the file open
    {
        file::borrowing_deserializer in(h);
        EXPECT_EQ(*in.remaining(), 5);
        unsigned char buffer[16];
        EXPECT_EQ(in.read(zel::array_ref<unsigned char>(buffer, 16)), 5);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "world");
        EXPECT_EQ(in.read(zel::array_ref<unsigned char>(buffer, 16)), 0);
        EXPECT_EQ(in.seekable()->seek_end(4), 15);
        EXPECT_EQ(*in.remaining(), 0);  // beyond the end
        EXPECT_EQ(in.seekable()->seek_relative(-15), 0);
        EXPECT_EQ(*in.remaining(), 11);
    }
    EXPECT_TRUE(fd_open(h.get()));

    const int fd = h.get();
    {
        zel::deserializer2 owned = file::make_deserializer(std::move(h));
        zel::string all;
        owned->seekable()->seek_set(0);
        EXPECT_TRUE(zel::read_all_append(owned, all));
        EXPECT_EQ(all, "hello world");
        EXPECT_TRUE(fd_open(fd));
    }
    EXPECT_FALSE(fd_open(fd));  // the owning stream closed it
}

TEST(FileStreams, FailuresOfTheFileLayerPassThrough) {
    zel::test::temp_folder dir;
    file::handle h;
    file::open_handle(h, native(dir / "f"), 9);  // write only
    file::borrowing_deserializer in(h);
    unsigned char buffer[4];
    EXPECT_THROW(in.read(zel::array_ref<unsigned char>(buffer, 4)), zel::exception);
    EXPECT_THROW(in.seekable()->seek_set(-5), zel::exception);
}

}  // namespace
