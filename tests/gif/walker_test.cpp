// The GIF block walker: signature, classification, measuring, frame counting
// and cutting, over hand-made fixtures (each placed against an unreadable page)
// and over the program's own pictures, whose cut frames giflib must decode to
// the rasters the picture generator meant.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "picture/GifWalker.h"
#include "platform/kernel/global_memory.h"
#include "tests/gif/gif_fixtures.h"

using gif_fixtures::Bytes;
using gif_fixtures::GuardedBuffer;
using gif_fixtures::operator+;
using Kind = CGifWalker::GifBlockKind;

namespace {

// A walker over data that ends right before an unreadable page.
struct Walk {
  // Copies the bytes into a GuardedBuffer so they end right before an unreadable page, then points
  // the walker at that copy, so a read past WalkSize faults instead of passing unnoticed. The
  // walker holds a pointer into this object's buffer, so it is usable only while this Walk lives.
  explicit Walk(const Bytes& bytes) : source(bytes), buffer(bytes) {
    walker.WalkData = buffer.data();
    walker.WalkSize = static_cast<DWORD>(bytes.size());
  }
  Bytes source;
  GuardedBuffer buffer;
  CGifWalker walker;
};

// A missing picture fails the test through EXPECT_TRUE and yields an empty Bytes, which BeginGif
// rejects like any other empty data.
Bytes ReadPicture(const std::string& name) {
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/res/pictures/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Raster {
  int width = 0, height = 0;
  Bytes pixels;
};

// The generator's expected colour indices (binary PGM, maxval 15).
Raster ReadExpected(const std::string& name) {
  // Reads the PGM header as whitespace-separated tokens: magic, width, height, maxval.
  std::ifstream in(std::string(TAMSEL_SOURCE_DIR) + "/tests/gif/expected/" + name, std::ios::binary);
  Raster r;
  std::string magic;
  int maxval = 0;
  in >> magic >> r.width >> r.height >> maxval;
  // Consumes the single whitespace byte that separates the header from the raster; without it
  // every pixel would be read one byte early.
  in.get();
  EXPECT_EQ(magic, "P5") << name;
  // One byte per pixel, since maxval 15 fits in a byte; e.g. 266 × 26 gives 6916 bytes.
  r.pixels.resize(static_cast<size_t>(r.width) * r.height);
  in.read(reinterpret_cast<char*>(r.pixels.data()), static_cast<std::streamsize>(r.pixels.size()));
  EXPECT_TRUE(in) << name;
  return r;
}

// The giflib input source: data is not owned and must outlive the decoder, and offset counts the
// bytes already handed out.
struct MemoryReader {
  const Bytes* data;
  size_t offset;
};

// giflib read callback: copies up to length bytes from the current offset and returns how many
// were copied. Near the end it returns fewer, down to 0; since n is clamped to what remains,
// offset never passes the size.
int ReadFromMemory(GifFileType* file, GifByteType* out, int length) {
  auto* reader = static_cast<MemoryReader*>(file->UserData);
  size_t n = std::min<size_t>(static_cast<size_t>(length), reader->data->size() - reader->offset);
  std::memcpy(out, reader->data->data() + reader->offset, n);
  reader->offset += n;
  return static_cast<int>(n);
}

// Deleter for GifFile: closes the decoder through giflib and discards the close error.
struct GifCloser {
  void operator()(GifFileType* file) const {
    int error = 0;
    DGifCloseFile(file, &error);
  }
};
using GifFile = std::unique_ptr<GifFileType, GifCloser>;

// Decodes the whole GIF with giflib; null on any decoder error.
GifFile Slurp(const Bytes& data, MemoryReader* reader) {
  *reader = MemoryReader{&data, 0};
  int error = 0;
  // DGifOpen keeps reader as the file's UserData, so the caller supplies it and must keep it, and
  // data, alive as long as the returned file.
  GifFile file(DGifOpen(reader, ReadFromMemory, &error));
  if (!file) return nullptr;
  // DGifSlurp reads every image and extension into SavedImages; any decode error returns null,
  // which the tests catch with ASSERT_TRUE(file).
  if (DGifSlurp(file.get()) != GIF_OK) return nullptr;
  return file;
}

// giflib's RasterBits holds Width × Height colour indices row by row, one byte each, so this
// copies exactly one image's pixels.
Bytes RasterOf(const SavedImage& image) {
  const size_t n = static_cast<size_t>(image.ImageDesc.Width) * image.ImageDesc.Height;
  return Bytes(image.RasterBits, image.RasterBits + n);
}

// One extracted frame: its bytes copied out of the global block, with the values ExtractFrame
// reported through its out-parameters.
struct Cut {
  Bytes bytes;
  DWORD length;
  DWORD delay;
  SIZE size;
  POINT position;
  int disposal;
};

// Cuts every frame as the picture control does: back to the first block, then
// ExtractFrame until NULL.
std::vector<Cut> CutAll(CGifWalker& walker) {
  std::vector<Cut> cuts;
  // 13 is the 6-byte signature plus the 7-byte logical screen descriptor, and the global table
  // follows. Restoring this first-block offset undoes any walking done by CountFrames. For
  // working.gif it is 13 + 48 = 61.
  walker.WalkOffset = 13 + static_cast<DWORD>(walker.GlobalTableBytes);
  for (;;) {
    // -7 marks every out-parameter, so a test can tell a value ExtractFrame did not write from one
    // it wrote.
    Cut cut{{}, 0, 0, {-7, -7}, {-7, -7}, -7};
    HGLOBAL block = walker.ExtractFrame(&cut.length, &cut.delay, &cut.size, &cut.position, &cut.disposal);
    if (block == nullptr) break;
    EXPECT_EQ(GlobalSize(block), cut.length) << "allocated at the exact final size";
    const BYTE* p = static_cast<const BYTE*>(block);
    cut.bytes.assign(p, p + cut.length);
    // Each block is freed at once; the LiveGlobalBlocks checks in the tests rely on this.
    GlobalFree(block);
    cuts.push_back(cut);
  }
  return cuts;
}

}  // namespace

TEST(GifWalkerBegin, RecognisesSignatureAndScreen) {
  // Table bytes follow the packed byte: with bit 7 set, 3 × 2^(n+1) for low bits n. So 0x83 gives
  // 3 × 16 = 48, 0x80 gives 6 and 0xF7 gives 768; 0x07 has bit 7 clear, so it gives 0 whatever its
  // low bits. Exactly 13 bytes is enough, 12 is not, and only GIF87a and GIF89a are accepted,
  // case-sensitively.
  struct Case {
    const char* name;
    Bytes data;
    BOOL gif;
    int table_bytes, width, height;
  } cases[] = {
      {"gif89a_16_entries", gif_fixtures::Header(266, 26, 0x83), TRUE, 48, 266, 26},
      {"gif87a_no_table", gif_fixtures::Header(0x1234, 0xBEEF, 0x07, "GIF87a"), TRUE, 0, 0x1234, 0xBEEF},
      {"gif89a_2_entries", gif_fixtures::Header(1, 1, 0x80), TRUE, 6, 1, 1},
      {"gif89a_256_entries", gif_fixtures::Header(2, 3, 0xF7), TRUE, 768, 2, 3},
      {"exactly_13_bytes", Bytes{'G', 'I', 'F', '8', '9', 'a', 5, 0, 6, 0, 0, 0, 0}, TRUE, 0, 5, 6},
      {"gif88a", gif_fixtures::Header(10, 10, 0x83, "GIF88a"), FALSE, 0, 0, 0},
      {"lower_case", gif_fixtures::Header(10, 10, 0x00, "gif89a"), FALSE, 0, 0, 0},
      {"twelve_bytes", Bytes{'G', 'I', 'F', '8', '9', 'a', 5, 0, 6, 0, 0, 0}, FALSE, 0, 0, 0},
      {"signature_only", Bytes{'G', 'I', 'F'}, FALSE, 0, 0, 0},
      {"empty", Bytes{}, FALSE, 0, 0, 0},
      {"bmp", Bytes{'B', 'M', 0xF6, 0x1C, 0, 0, 0, 0, 0, 0, 0x36, 0x04, 0, 0, 40, 0}, FALSE, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Walk w(c.data);
    // Values BeginGif would never produce, so a rejecting call that writes anything is caught.
    w.walker.WalkOffset = 777;
    w.walker.GlobalTableBytes = 555;
    int width = -1, height = -1;
    ASSERT_EQ(w.walker.BeginGif(&width, &height), c.gif);
    if (c.gif) {
      EXPECT_EQ(w.walker.GlobalTableBytes, c.table_bytes);
      // On success the offset lands on the first block after the header and table, e.g. 13 + 48 =
      // 61.
      EXPECT_EQ(w.walker.WalkOffset, 13u + c.table_bytes);
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    } else {
      EXPECT_EQ(w.walker.GlobalTableBytes, 555) << "nothing is set for data that is not a GIF";
      EXPECT_EQ(w.walker.WalkOffset, 777u);
      EXPECT_EQ(width, -1);
      EXPECT_EQ(height, -1);
    }
  }
}

TEST(GifWalkerMeasure, ClassifiesAndMeasuresEachKind) {
  using gif_fixtures::Chain;
  // Length is the label bytes, fixed fields and sub-block chain. The comment "abc" is 0x21 0xFE,
  // size 3, three bytes and a terminator, 7 in all. The looping extension is 2 + 1 + 11 + 4 for
  // its 3-byte sub-block + 1 terminator = 19. An image is 10 descriptor bytes plus the code size
  // byte (11), then any local table and its chain. -1 marks an unrecognised block; 0 marks a
  // recognised block whose data runs past the end.
  struct Case {
    const char* name;
    Bytes block;  // placed at offset 13 after a table-less header
    Kind kind;
    int length;
  } cases[] = {
      {"application", gif_fixtures::Looping(), Kind::ApplicationExtension, 19},
      {"comment", gif_fixtures::Comment("abc"), Kind::CommentExtension, 7},
      {"empty_comment", Bytes{0x21, 0xFE, 0x00}, Kind::CommentExtension, 3},
      {"graphic_control", gif_fixtures::Gce(1, 1), Kind::GraphicControlExtension, 8},
      // The fixed 8 are taken without reading its size byte or terminator.
      {"graphic_control_odd_size_byte", Bytes{0x21, 0xF9, 0x09, 0, 0, 0, 0, 0x55}, Kind::GraphicControlExtension, 8},
      {"plain_text", gif_fixtures::PlainText(), Kind::PlainTextExtension, 15 + 4},
      {"image", gif_fixtures::Image(0, 0, 2, 2), Kind::Image, 11 + 4},
      {"image_local_2", gif_fixtures::Image(0, 0, 2, 2, 0x80), Kind::Image, 11 + 6 + 4},
      {"image_local_256", gif_fixtures::Image(0, 0, 2, 2, 0x87), Kind::Image, 11 + 768 + 4},
      {"image_local_flag_clear_size_bits_ignored", gif_fixtures::Image(0, 0, 2, 2, 0x07), Kind::Image, 15},
      {"trailer", Bytes{0x3B}, Kind::Trailer, 1},
      {"label_02", Bytes{0x21, 0x02, 0x00}, Kind::Unrecognised, -1},
      {"label_f8", Bytes{0x21, 0xF8, 0x00}, Kind::Unrecognised, -1},
      {"zero_byte", Bytes{0x00, 0x00}, Kind::Unrecognised, -1},
      {"introducer_last_byte", Bytes{0x21}, Kind::Unrecognised, -1},
      {"comment_without_terminator", Bytes{0x21, 0xFE, 0x02, 'a', 'b'}, Kind::CommentExtension, 0},
      {"comment_sub_block_beyond_end", Bytes{0x21, 0xFE, 0x40, 'a'}, Kind::CommentExtension, 0},
      {"comment_without_chain", Bytes{0x21, 0xFE}, Kind::CommentExtension, 0},
      {"application_header_cut", Bytes{0x21, 0xFF, 0x0B, 'N', 'E'}, Kind::ApplicationExtension, 0},
      {"image_without_packed_byte", Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1}, Kind::Image, 0},
      {"image_local_table_cut", Bytes{0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0x87, 1, 2, 3}, Kind::Image, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A header with packed byte 0x00 has no global table, so the block under test starts at offset
    // 13.
    Walk w(gif_fixtures::Header(4, 4, 0x00) + c.block);
    w.walker.WalkOffset = 13;
    EXPECT_EQ(w.walker.ClassifyBlock(), c.kind);
    EXPECT_EQ(w.walker.BlockLength(), c.length);
    // A measured block ends inside the data here, so it can be skipped, and
    // its end may be the end of the data.
    const bool fits = c.length > 0 && 13u + c.length <= w.walker.WalkSize;
    // E.g. the "abc" comment at 13 with length 7 ends at 20, which equals WalkSize 20, so it is
    // skipped. Lengths of 0 or -1 never move the offset.
    EXPECT_EQ(w.walker.SkipBlock(), fits ? TRUE : FALSE);
    EXPECT_EQ(w.walker.WalkOffset, fits ? 13u + c.length : 13u);
  }
}

TEST(GifWalkerMeasure, SkipRefusesBlockEndingBeyondData) {
  // A graphic control extension measures 8 without reading, but 5 bytes
  // cannot be skipped.
  Walk w(gif_fixtures::Header(4, 4, 0x00) + Bytes{0x21, 0xF9, 0x04, 0, 0});
  // Data size is 13 + 5 = 18, while the block measures 8 and would end at 21.
  w.walker.WalkOffset = 13;
  EXPECT_EQ(w.walker.BlockLength(), 8);
  EXPECT_FALSE(w.walker.SkipBlock());
  EXPECT_EQ(w.walker.WalkOffset, 13u);
  w.walker.WalkOffset = w.walker.WalkSize;
  EXPECT_EQ(w.walker.ClassifyBlock(), Kind::Unrecognised) << "the end of the data";
  // An offset far past the data must be refused without reading, by classification and skipping
  // alike.
  w.walker.WalkOffset = 0xFFFFFFFFu;
  EXPECT_EQ(w.walker.ClassifyBlock(), Kind::Unrecognised);
  EXPECT_FALSE(w.walker.SkipBlock());
}

TEST(GifWalkerMeasure, SubBlockChainLength) {
  // Length counts every size byte, data byte and the terminator: {1,'a',2,'b','c',0} is 1 + 1 + 1
  // + 2 + 1 = 6, and 255 data bytes give 1 + 255 + 1 = 257. A chain that reaches the end without a
  // terminator, or declares more than remains (9 declared, 2 present), measures 0.
  struct Case {
    const char* name;
    Bytes chain;
    int length;
  } cases[] = {
      {"terminator_only", Bytes{0x00}, 1},
      {"one_sub_block", Bytes{3, 'a', 'b', 'c', 0}, 5},
      {"two_sub_blocks", Bytes{1, 'a', 2, 'b', 'c', 0}, 6},
      {"full_sub_block", gif_fixtures::Chain(Bytes(255, 'z')), 257},
      {"terminator_missing", Bytes{3, 'a', 'b', 'c'}, 0},
      {"sub_block_beyond_end", Bytes{9, 'a', 'b'}, 0},
      {"nothing", Bytes{}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = Bytes{'x', 'y'} + c.chain;  // the chain starts at offset 2
    Walk w(data);
    EXPECT_EQ(w.walker.SubBlockChainLength(2), c.length);
  }
  // Offset 1 of one-byte data equals the size, so nothing there can be read.
  Walk w(Bytes{0});
  EXPECT_EQ(w.walker.SubBlockChainLength(1), 0) << "an offset at the end has no chain";
  EXPECT_EQ(w.walker.SubBlockChainLength(0xFFFFFFFFu), 0);
}

TEST(GifWalkerMeasure, EveryOperationFailsWithoutData) {
  // No WalkData is given while WalkSize claims 100 bytes; each operation must fail without
  // reading.
  CGifWalker walker;
  walker.WalkSize = 100;
  walker.WalkOffset = 13;
  int width = -1, height = -1;
  EXPECT_FALSE(walker.BeginGif(&width, &height));
  EXPECT_EQ(width, -1);
  EXPECT_EQ(walker.ClassifyBlock(), Kind::Unrecognised);
  EXPECT_EQ(walker.SubBlockChainLength(13), 0);
  EXPECT_LE(walker.BlockLength(), 0);
  EXPECT_FALSE(walker.SkipBlock());
  EXPECT_FALSE(walker.SkipFrame());
  EXPECT_EQ(walker.CountFrames(), 0);
  DWORD length = 0, delay = 0;
  SIZE size{0, 0};
  POINT position{0, 0};
  int disposal = 0;
  // LiveGlobalBlocks counts global blocks still allocated, so an unchanged count shows the failing
  // ExtractFrame left none behind.
  const SIZE_T blocks = tamsel::LiveGlobalBlocks();
  EXPECT_EQ(walker.ExtractFrame(&length, &delay, &size, &position, &disposal), nullptr);
  EXPECT_EQ(tamsel::LiveGlobalBlocks(), blocks);
  // A failed call also leaves the offset where it was.
  EXPECT_EQ(walker.WalkOffset, 13u);
}

// Each fixture: frames counted, then cut, each cut equal to header + global
// table + the expected span + trailer, with the expected report.
TEST(GifWalkerFrames, CountsAndCutsFixtures) {
  // Each fixture lists, per frame, the span (start offset and length) of its blocks in the source
  // and the values ExtractFrame should report.
  for (const auto& c : gif_fixtures::Cases()) {
    SCOPED_TRACE(c.name);
    Walk w(c.data);
    int width = 0, height = 0;
    ASSERT_TRUE(w.walker.BeginGif(&width, &height));
    ASSERT_EQ(w.walker.GlobalTableBytes, c.global_table_bytes);
    EXPECT_EQ(w.walker.CountFrames(), static_cast<int>(c.frames.size()));

    const SIZE_T blocks = tamsel::LiveGlobalBlocks();
    // CutAll frees every block it receives, so a count back at the start means the final,
    // NULL-returning call leaked nothing.
    std::vector<Cut> cuts = CutAll(w.walker);
    EXPECT_EQ(tamsel::LiveGlobalBlocks(), blocks) << "a failed cut allocates nothing";
    ASSERT_EQ(cuts.size(), c.frames.size());
    const size_t head = 13 + static_cast<size_t>(c.global_table_bytes);
    for (size_t i = 0; i < cuts.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i + 1));
      const auto& want = c.frames[i];
      const Cut& cut = cuts[i];
      // The expected cut is the source's header and global table, then the frame's span, then a
      // trailer byte 0x3B. Its length is therefore 13 + table + span + 1, written below as 14 +
      // table + span.
      Bytes expected(c.data.begin(), c.data.begin() + static_cast<long>(head));
      expected.insert(expected.end(), c.data.begin() + static_cast<long>(want.span_start),
                      c.data.begin() + static_cast<long>(want.span_start + want.span_length));
      expected.push_back(0x3B);
      EXPECT_EQ(cut.length, 14 + c.global_table_bytes + want.span_length);
      EXPECT_EQ(cut.bytes, expected);
      EXPECT_EQ(cut.delay, want.delay);
      EXPECT_EQ(cut.disposal, want.disposal);
      if (want.image) {
        EXPECT_EQ(cut.position.x, want.left);
        EXPECT_EQ(cut.position.y, want.top);
        EXPECT_EQ(cut.size.cx, want.width);
        EXPECT_EQ(cut.size.cy, want.height);
      } else {
        EXPECT_EQ(cut.position.x, -7) << "nothing is reported for a plain-text graphic";
        EXPECT_EQ(cut.size.cx, -7);
      }
    }
  }
}

TEST(GifWalkerFrames, DisposalIsResetOnEveryCall) {
  // A single image with no graphic control extension before it.
  Walk w(gif_fixtures::Header(4, 4, 0x00) + gif_fixtures::Image(0, 0, 2, 2) + gif_fixtures::Trailer());
  int width, height;
  ASSERT_TRUE(w.walker.BeginGif(&width, &height));
  DWORD length = 0, delay = 0;
  SIZE size;
  POINT position;
  // 5 is preset so a reset to 0 is visible twice: once for a frame without a graphic control
  // extension, and once on the NULL return past the last frame.
  int disposal = 5;
  HGLOBAL block = w.walker.ExtractFrame(&length, &delay, &size, &position, &disposal);
  ASSERT_NE(block, nullptr);
  GlobalFree(block);
  EXPECT_EQ(disposal, 0);
  disposal = 5;
  EXPECT_EQ(w.walker.ExtractFrame(&length, &delay, &size, &position, &disposal), nullptr);
  EXPECT_EQ(disposal, 0);
}

TEST(GifWalkerFrames, CutFixtureFramesDecode) {
  // The cut format is one a decoder accepts: a two-frame fixture (the second
  // with a 256-entry local table), each cut decoding to its 2 x 2 raster.
  Bytes data = gif_fixtures::Header(20, 10, 0x83) + gif_fixtures::Gce(3, 1) + gif_fixtures::Image(1, 2, 2, 2) +
               gif_fixtures::Comment("x") + gif_fixtures::Image(5, 6, 2, 2, 0x87) + gif_fixtures::Trailer();
  Walk w(data);
  int width, height;
  ASSERT_TRUE(w.walker.BeginGif(&width, &height));
  ASSERT_EQ(w.walker.CountFrames(), 2);
  std::vector<Cut> cuts = CutAll(w.walker);
  ASSERT_EQ(cuts.size(), 2u);
  // Each cut must decode on its own: screen width 20 from the copied header, one image, and the 2
  // × 2 raster of index 1 (Bytes(4, 1)), whether the image uses the global or a local table.
  for (const Cut& cut : cuts) {
    MemoryReader reader;
    GifFile file = Slurp(cut.bytes, &reader);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->ImageCount, 1);
    EXPECT_EQ(file->SWidth, 20);
    EXPECT_EQ(RasterOf(file->SavedImages[0]), Bytes(4, 1));
  }
}

TEST(ProgramPictures, WorkingAnimationFrames) {
  Bytes data = ReadPicture("working.gif");
  Walk w(data);
  int width = 0, height = 0;
  ASSERT_TRUE(w.walker.BeginGif(&width, &height));
  EXPECT_EQ(width, 266);
  EXPECT_EQ(height, 26);
  EXPECT_EQ(w.walker.GlobalTableBytes, 48);
  EXPECT_EQ(w.walker.WalkOffset, 61u);
  // The first block is the looping application extension, not a frame, and CountFrames must pass
  // over it.
  EXPECT_EQ(w.walker.ClassifyBlock(), Kind::ApplicationExtension);
  ASSERT_EQ(w.walker.CountFrames(), 16);
  std::vector<Cut> cuts = CutAll(w.walker);
  ASSERT_EQ(cuts.size(), 16u);

  // Left edges of frames 2 to 16, 15 entries, hence xs[i - 1]; frame 1 is the full 266 × 26 bar at
  // the origin.
  const long xs[] = {4, 21, 39, 56, 74, 91, 109, 126, 144, 161, 179, 196, 214, 231, 249};
  const Raster bar = ReadExpected("working-bar.pgm");
  const Raster block = ReadExpected("working-block.pgm");
  for (size_t i = 0; i < cuts.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i + 1));
    const Cut& cut = cuts[i];
    const bool first = i == 0;
    // Length is 14 + 48 + span, so a later frame's 131 bytes carry a 69-byte span.
    EXPECT_EQ(cut.length, first ? 502u : 131u);
    EXPECT_EQ(cut.delay, first ? 70u : 68u);
    EXPECT_EQ(cut.disposal, first ? 0 : 1);
    EXPECT_EQ(cut.position.x, first ? 0 : xs[i - 1]);
    EXPECT_EQ(cut.position.y, first ? 0 : 3);
    EXPECT_EQ(cut.size.cx, first ? 266 : 15);
    EXPECT_EQ(cut.size.cy, first ? 26 : 20);
    // Each cut opens with the source's header and table and a graphic
    // control extension; the frame's own image follows it.
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 61, cut.bytes.begin()));
    // The graphic control extension is 8 bytes long, so the image descriptor's 0x2C sits at 61 + 8
    // = 69.
    EXPECT_EQ(cut.bytes[61], 0x21);
    EXPECT_EQ(cut.bytes[62], 0xF9);
    EXPECT_EQ(cut.bytes[69], 0x2C);

    MemoryReader reader;
    GifFile file = Slurp(cut.bytes, &reader);
    ASSERT_TRUE(file) << "giflib decodes the cut frame";
    ASSERT_EQ(file->ImageCount, 1);
    EXPECT_EQ(file->SWidth, 266);
    EXPECT_EQ(file->SHeight, 26);
    const SavedImage& image = file->SavedImages[0];
    EXPECT_FALSE(image.ImageDesc.Interlace);
    // No local table: the frame draws with the global table copied into the cut.
    EXPECT_EQ(image.ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(RasterOf(image), first ? bar.pixels : block.pixels);
    GraphicsControlBlock gcb;
    // Reads the graphic control extension giflib filed with image 0; its delay, in hundredths of a
    // second, must match what the walker reported.
    ASSERT_EQ(DGifSavedExtensionToGCB(file.get(), 0, &gcb), GIF_OK);
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
    EXPECT_EQ(gcb.DelayTime, first ? 70 : 68);
  }
}

TEST(ProgramPictures, WorkingAnimationAsAWhole) {
  Bytes data = ReadPicture("working.gif");
  MemoryReader reader;
  GifFile file = Slurp(data, &reader);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->ImageCount, 16);
  ASSERT_NE(file->SColorMap, nullptr);
  EXPECT_EQ(file->SColorMap->ColorCount, 16);
  // The looping extension and the three comments; giflib files extensions
  // under the image that follows them, trailing ones under the file.
  int comments = 0, loops = 0;
  auto visit = [&](const ExtensionBlock* blocks, int count) {
    for (int i = 0; i < count; ++i) {
      const ExtensionBlock& e = blocks[i];
      if (e.Function == COMMENT_EXT_FUNC_CODE) ++comments;
      if (e.Function == APPLICATION_EXT_FUNC_CODE && e.ByteCount == 11 && std::memcmp(e.Bytes, "NETSCAPE2.0", 11) == 0)
        ++loops;
    }
  };
  // File-level extensions first, then those filed under each image, so every extension is counted
  // once.
  visit(file->ExtensionBlocks, file->ExtensionBlockCount);
  for (int i = 0; i < file->ImageCount; ++i)
    visit(file->SavedImages[i].ExtensionBlocks, file->SavedImages[i].ExtensionBlockCount);
  EXPECT_EQ(loops, 1);
  EXPECT_EQ(comments, 3);
  int total_delay = 0;
  // 70 for frame 1 plus 15 × 68 for the rest gives 1090 hundredths of a second.
  for (int i = 0; i < 16; ++i) {
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(file.get(), i, &gcb), GIF_OK);
    total_delay += gcb.DelayTime;
    // Frame 1's disposal is 0 and the others' is 1, the same values the walker reports in the test
    // above.
    EXPECT_EQ(gcb.DisposalMode, i == 0 ? DISPOSAL_UNSPECIFIED : DISPOSE_DO_NOT);
  }
  EXPECT_EQ(total_delay, 1090) << "one pass lasts 10.9 s";
  // The loop count of the application extension's data sub-block.
  const Bytes loop_block = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 0x03, 0x01, 0x00, 0x00, 0x00};
  // The block sits at 61, right after the header and 48-byte table. Its sub-block has size 3, an
  // id byte of 1, and a loop count of 0 as two little-endian bytes.
  EXPECT_TRUE(std::equal(loop_block.begin(), loop_block.end(), data.begin() + 61));
  // Two comments between that extension and the first frame, one before the trailer.
  Walk w(data);
  int width, height;
  ASSERT_TRUE(w.walker.BeginGif(&width, &height));
  ASSERT_TRUE(w.walker.SkipBlock());
  EXPECT_EQ(w.walker.ClassifyBlock(), Kind::CommentExtension);
  ASSERT_TRUE(w.walker.SkipBlock());
  EXPECT_EQ(w.walker.ClassifyBlock(), Kind::CommentExtension);
  ASSERT_TRUE(w.walker.SkipBlock());
  EXPECT_EQ(w.walker.ClassifyBlock(), Kind::GraphicControlExtension);
  // Sixteen SkipFrame calls, one per frame, pass every frame and leave the walker on the trailing
  // comment.
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(w.walker.SkipFrame());
  EXPECT_EQ(w.walker.ClassifyBlock(), Kind::CommentExtension);
  ASSERT_TRUE(w.walker.SkipBlock());
  EXPECT_EQ(w.walker.ClassifyBlock(), Kind::Trailer);
  // The trailer is the file's last byte.
  EXPECT_EQ(w.walker.WalkOffset + 1, w.walker.WalkSize);
}

TEST(ProgramPictures, StillPictures) {
  struct Case {
    const char* file;
    const char* expected;
    int width, height, transparent;
  } cases[] = {{"idle.gif", "idle.pgm", 266, 26, 9}, {"success.gif", "success.pgm", 264, 24, 14}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes data = ReadPicture(c.file);
    Walk w(data);
    int width = 0, height = 0;
    ASSERT_TRUE(w.walker.BeginGif(&width, &height));
    // BeginGif accepts GIF87a too, so the signature is checked directly.
    EXPECT_EQ(std::string(data.begin(), data.begin() + 6), "GIF89a");
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(w.walker.GlobalTableBytes, 48);
    EXPECT_EQ(w.walker.CountFrames(), 1);

    MemoryReader reader;
    GifFile file = Slurp(data, &reader);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->ImageCount, 1);
    const SavedImage& image = file->SavedImages[0];
    EXPECT_EQ(image.ImageDesc.Left, 0);
    EXPECT_EQ(image.ImageDesc.Top, 0);
    EXPECT_EQ(image.ImageDesc.Width, c.width);
    EXPECT_EQ(image.ImageDesc.Height, c.height);
    EXPECT_EQ(RasterOf(image), ReadExpected(c.expected).pixels);
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(file.get(), 0, &gcb), GIF_OK);
    EXPECT_EQ(gcb.TransparentColor, c.transparent);
    EXPECT_EQ(gcb.DelayTime, 0);
  }
}

TEST(ProgramPictures, EjectIsABitmapNotAGif) {
  Bytes data = ReadPicture("eject.bmp");
  ASSERT_EQ(data.size(), 7414u);
  Walk w(data);
  int width = -1, height = -1;
  EXPECT_FALSE(w.walker.BeginGif(&width, &height));
  // Little-endian readers over the file's bytes, for the BMP header fields.
  auto u16 = [&](size_t o) { return data[o] | (data[o + 1] << 8); };
  auto u32 = [&](size_t o) { return static_cast<std::uint32_t>(u16(o) | (u16(o + 2) << 16)); };
  EXPECT_EQ(data[0], 'B');
  EXPECT_EQ(data[1], 'M');
  EXPECT_EQ(u32(2), 7414u);
  // Pixel data starts at 1078 = 14-byte file header + 40-byte info header + 256 palette entries ×
  // 4 bytes.
  EXPECT_EQ(u32(10), 1078u);
  EXPECT_EQ(u32(14), 40u);
  EXPECT_EQ(u32(18), 264u);
  EXPECT_EQ(u32(22), 24u) << "positive height: stored bottom-up";
  EXPECT_EQ(u16(26), 1);
  // One plane at 8 bits per pixel.
  EXPECT_EQ(u16(28), 8);
  EXPECT_EQ(u32(30), 0u) << "uncompressed";
  // Offsets 38 and 42 are the horizontal and vertical resolution fields; offset 46 is the
  // colours-used count, 256, matching the 1024-byte palette.
  EXPECT_EQ(u32(38), 3780u);
  EXPECT_EQ(u32(42), 3780u);
  EXPECT_EQ(u32(46), 256u);
  // An 8-bit row of 264 bytes is already a multiple of 4, so rows carry no padding: 1078 + 264 ×
  // 24 = 1078 + 6336 = 7414.
  EXPECT_EQ(1078u + 264u * 24u, 7414u);
}
