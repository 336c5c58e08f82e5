// The first file's trial before the set-up: a name whose subfolder is missing
// stops the run there, its path shown whole up to 512 characters and cut to the
// first 100 and the last 40 beyond, as every file's message shows it.
#include "batch/Batch.h"
#include "save/OutputFile.h"
#include "support/TestData.h"
#include "system/Error.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

using namespace pelvaro;
using pelvaro::test::TempDir;

namespace {

picture::Bitmap smallPicture() {
    picture::Bitmap picture(16, 8, 24);
    for (std::uint32_t y = 0; y < picture.height(); ++y)
        for (std::size_t i = 0; i < picture.stride(); ++i)
            picture.row(y)[i] = std::uint8_t(y * 3 + i);
    return picture;
}

// A name in a missing subfolder whose path in `folder` is `length` characters
// long, in parts a file system takes.
QString nameWithPathOf(const std::string& folder, std::size_t length) {
    const std::size_t rest = length - folder.size() - std::string("/missing/").size() -
                             std::string(".bmp").size() - 1; // one more "/"
    const std::size_t first = rest / 2;
    return QString::fromStdString("missing/" + std::string(first, 'a') + "/" +
                                  std::string(rest - first, 'b'));
}

class FirstFilePath : public testing::TestWithParam<int> {};

TEST_P(FirstFilePath, InAMissingSubfolderStopsTheRunWithItsPathShownAsMessagesShowIt) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const picture::Bitmap base = smallPicture();
    const std::string missing =
        system::reasonText(system::errorOfKind(system::ErrorKind::NotFound));
    struct Row {
        std::size_t length;
        bool cut;
    };
    for (const Row row : {Row{512, false}, Row{513, true}}) {
        SCOPED_TRACE(row.length);
        batch::BatchRequest request;
        request.outFolder = folder;
        request.base = &base;
        request.names = QStringList{nameWithPathOf(folder, row.length), "later"};
        request.jobs = GetParam();
        const std::string path = folder + "/" + request.names[0].text.toStdString() + ".bmp";
        ASSERT_EQ(path.size(), row.length);
        const std::string shown =
            row.cut ? path.substr(0, 100) + "…" + path.substr(path.size() - 40) : path;
        try {
            batch::runBatch(request);
            ADD_FAILURE() << "no error";
        } catch (const save::FileError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "ファイル " + shown + " を作成できません。 " + missing + " ");
        }
        EXPECT_TRUE(dir.entries().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(, FirstFilePath, testing::Values(1, 4),
                         [](const testing::TestParamInfo<int>& row) {
                             return std::to_string(row.param) + "Workers";
                         });

} // namespace
