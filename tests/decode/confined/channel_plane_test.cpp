// Which page holds a channel, from the descriptions microscope software
// writes, and the refusals of descriptions that cannot be trusted.
#include "platform/decode/confined/channel_plane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/text.h"
#include "platform/decode/kinds.h"
#include "platform/decode/limits.h"

namespace platform::decode {
namespace {

constexpr unsigned long kSalt = 0x5eed;
// The other two fields are the file the description was read from, where that is another one, and
// this file's UUID. Both are left out here because the description is in a.ome.tif itself.
const OwnFile kOwn{"a.ome.tif", {}, {}};  // the file each description is in

// An OME document of one image: `pixels` are the Pixels element's attributes, `inside` its children.
std::string Ome(const std::string& pixels, const std::string& inside, const std::string& root = "UUID=\"urn:uuid:1\"") {
  // The root's UUID decides how a TiffData's file is recognised. With the default root, a TiffData
  // naming urn:uuid:1 lies in this file; cases that pass an empty root leave the document without
  // a UUID, and the FileName is compared with the file's own name instead.
  return "<?xml version=\"1.0\"?><OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" " + root +
         "><Image ID=\"Image:0\"><Pixels ID=\"Pixels:0\" Type=\"uint16\" SizeX=\"37\" SizeY=\"24\" " + pixels + ">" + inside +
         "</Pixels></Image></OME>";
}

const std::string kTwoChannels = "<Channel ID=\"Channel:0:0\" Name=\"BF\"/><Channel ID=\"Channel:0:1\" Name=\"GFP\"/>";

// The file has `pages` pages and `channel` is asked for; `page`, `source` and `channels` are what
// must come back. Pages count from 0, as IFD does.
struct Found {
  const char* what;
  std::string description;
  std::uint32_t pages, channel;
  std::uint32_t page;
  PlaneSource source;
  std::uint32_t channels;
};

// The letter after XY varies fastest. For XYZCT with 3 slices, channel 1 starts after the slices
// of channel 0, on page 1 * 3 = 3; for XYTZC with T=2 and Z=2 it starts on 1 * 2 * 2 = 4; for
// XYCZT it is simply page 1.
TEST(ChannelPlane, ThePageOfEachLayout) {
  // A TiffData's IFD overrides the order of the dimensions, which is why channel 0 can lie on page
  // 1. A description that is neither OME-XML nor ImageJ's is no error: the pages are then taken as
  // channels, and the count of pages becomes the count of channels.
  const Found cases[] = {
      {"XYCZT: channels vary first", Ome("DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"3\" SizeT=\"1\"", kTwoChannels + "<TiffData/>"),
       6, 1, 1, PlaneSource::kOmeXml, 2},
      {"XYZCT with Z=3: channel 1 after three slices",
       Ome("DimensionOrder=\"XYZCT\" SizeC=\"2\" SizeZ=\"3\" SizeT=\"1\"", "<TiffData IFD=\"0\" PlaneCount=\"6\"/>"), 6, 1, 3,
       PlaneSource::kOmeXml, 2},
      {"XYZCT after a byte-order mark",
       "\xEF\xBB\xBF" + Ome("DimensionOrder=\"XYZCT\" SizeC=\"2\" SizeZ=\"3\" SizeT=\"1\"", "<TiffData IFD=\"0\" PlaneCount=\"6\"/>"),
       6, 1, 3, PlaneSource::kOmeXml, 2},
      {"XYTZC: after every time point and slice", Ome("DimensionOrder=\"XYTZC\" SizeC=\"2\" SizeZ=\"2\" SizeT=\"2\"", ""), 8, 1, 4,
       PlaneSource::kOmeXml, 2},
      {"no TiffData: plane i is page i", Ome("DimensionOrder=\"XYCZT\" SizeC=\"3\" SizeZ=\"1\" SizeT=\"1\"", ""), 3, 2, 2,
       PlaneSource::kOmeXml, 3},
      {"a TiffData per plane, pages in reverse",
       Ome("DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"",
           "<TiffData IFD=\"1\" FirstC=\"0\" PlaneCount=\"1\"/><TiffData IFD=\"0\" FirstC=\"1\" PlaneCount=\"1\"/>"),
       2, 0, 1, PlaneSource::kOmeXml, 2},
      {"IFD without PlaneCount covers one plane",
       Ome("DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"", "<TiffData IFD=\"5\" FirstC=\"1\"/><TiffData IFD=\"2\"/>"),
       6, 1, 5, PlaneSource::kOmeXml, 2},
      {"a UUID naming the file itself",
       Ome("DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"",
           "<TiffData IFD=\"0\" PlaneCount=\"2\"><UUID FileName=\"a.ome.tif\">urn:uuid:1</UUID></TiffData>"),
       2, 1, 1, PlaneSource::kOmeXml, 2},
      {"no UUID of its own: a FileName that is the file's own name",
       Ome("DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"",
           "<TiffData IFD=\"0\" PlaneCount=\"2\"><UUID FileName=\"a.ome.tif\">urn:uuid:7</UUID></TiffData>", ""),
       2, 1, 1, PlaneSource::kOmeXml, 2},
      {"a namespace prefix",
       "<ome:OME xmlns:ome=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\"><ome:Image><ome:Pixels DimensionOrder=\"XYZCT\" "
       "SizeX=\"37\" SizeY=\"24\" SizeC=\"2\" SizeZ=\"2\" SizeT=\"1\"/></ome:Image></ome:OME>",
       4, 1, 2, PlaneSource::kOmeXml, 2},
      {"a second image is not the first",
       "<OME><Image><Pixels DimensionOrder=\"XYCZT\" SizeX=\"37\" SizeY=\"24\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"/></Image>"
       "<Image><Pixels DimensionOrder=\"XYZCT\" SizeX=\"1\" SizeY=\"1\" SizeC=\"9\" SizeZ=\"9\" SizeT=\"1\"/></Image></OME>",
       2, 1, 1, PlaneSource::kOmeXml, 2},
      {"ImageJ hyperstack: channel, slice, frame", "ImageJ=1.11a\nimages=6\nchannels=2\nslices=3\nhyperstack=true\n", 6, 1, 1,
       PlaneSource::kImageJ, 2},
      {"XML of another kind: a page a channel", "<?xml version=\"1.0\"?><svg/>", 3, 2, 2, PlaneSource::kPages, 3},
      {"a shape description: a page a channel", "{\"shape\": [2, 24, 37]}", 2, 1, 1, PlaneSource::kPages, 2},
      {"no description", "", 2, 0, 0, PlaneSource::kPages, 2},
  };
  for (const Found& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the channel is set, so the plane looked for is the one at Z-plane 0 and time point 0.
    const ChannelPlaneFound found = FindChannelPlane(c.description, c.pages, PlaneWanted{c.channel}, kSalt, kOwn);
    ASSERT_TRUE(found.plane) << found.error;
    EXPECT_EQ(found.plane->page, c.page);
    EXPECT_EQ(found.plane->source, c.source);
    EXPECT_EQ(found.plane->channels, c.channels);
    EXPECT_EQ(found.plane->channel, c.channel);
  }
}

// A plane of a stack, for a channel or (without one) for a pair's picture:
// the page, or the refusal naming the sizes.
TEST(ChannelPlane, ThePlaneOfAStack) {
  // The page is c + 2 * (z + 3 * t), channels varying first. Channel 1, slice 2, frame 1 gives 1 +
  // 2 * (2 + 3) = 11, the last of the 12 pages.
  const std::string imageJ = "ImageJ=1.53f\nimages=12\nchannels=2\nslices=3\nframes=2\nhyperstack=true\n";
  // `wanted` is channel, Z-plane, time point. Leaving the channel out means channel 0 where a
  // description gives the dimensions: XYCZT at Z 1 and T 1 is 0 + 2 * (1 + 3 * 1) = 8. Without a
  // description it changes what pages are: Z-planes when no channel is named, channels when one
  // is. Refusals count pages from 1, so index 11 is reported as page 12, while channels, planes
  // and time points count from 0.
  const struct {
    const char* what;
    std::string description;
    std::uint32_t pages;
    PlaneWanted wanted;
    std::uint32_t page, sizeZ, sizeT;
    const char* error;
  } cases[] = {
      {"OME XYZCT: Z varies first", Ome("DimensionOrder=\"XYZCT\" SizeC=\"2\" SizeZ=\"3\" SizeT=\"1\"", ""), 6, {1, 2, 0}, 5, 3, 1,
       ""},
      {"OME XYCZT, a pair's picture: channel 0", Ome("DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"3\" SizeT=\"2\"", ""), 12,
       {std::nullopt, 1, 1}, 8, 3, 2, ""},
      {"ImageJ: channel, slice, frame", imageJ, 12, {1, 2, 1}, 11, 3, 2, ""},
      {"pages as Z for a pair's picture", "", 3, {std::nullopt, 2, 0}, 2, 3, 1, ""},
      {"OME: no such Z-plane", Ome("DimensionOrder=\"XYZCT\" SizeC=\"2\" SizeZ=\"3\" SizeT=\"1\"", ""), 6, {0, 3, 0}, 0, 0, 0,
       "its OME-XML gives 3 Z-planes, numbered from 0: no Z-plane 3"},
      {"OME: no such time point", Ome("DimensionOrder=\"XYZCT\" SizeC=\"2\" SizeZ=\"3\" SizeT=\"1\"", ""), 6, {0, 0, 1}, 0, 0,
       0, "its OME-XML gives 1 time point, numbered from 0: no time point 1"},
      {"ImageJ: no such slice", imageJ, 12, {0, 5, 0}, 0, 0, 0, "its ImageJ description gives 3 slices, numbered from 0: no slice 5"},
      {"ImageJ: no such frame", imageJ, 12, {0, 0, 2}, 0, 0, 0, "its ImageJ description gives 2 frames, numbered from 0: no frame 2"},
      {"ImageJ: a plane past its pages", imageJ, 10, {1, 2, 1}, 0, 0, 0,
       "its ImageJ description puts channel 1 on page 12, but it has 10 pages"},
      {"pages: no such Z-plane", "", 3, {std::nullopt, 3, 0}, 0, 0, 0, "it has 3 pages, a Z-plane each, numbered from 0: no Z-plane 3"},
      {"pages: no time points", "", 3, {std::nullopt, 0, 1}, 0, 0, 0, "it has 3 pages, a Z-plane each, at one time point: no time point 1"},
      {"pages as channels have one Z-plane", "", 2, {1, 1, 0}, 0, 0, 0, "it has 2 pages, a channel each, of one Z-plane: no Z-plane 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChannelPlaneFound found = FindChannelPlane(c.description, c.pages, c.wanted, kSalt, kOwn);
    // Compared for the good cases too, where the error must be empty; a refused case ends here,
    // since it has no plane to look into.
    EXPECT_EQ(found.error, c.error);
    if (*c.error != '\0') continue;
    ASSERT_TRUE(found.plane);
    EXPECT_EQ(found.plane->page, c.page);
    EXPECT_EQ(found.plane->z, c.wanted.z);
    EXPECT_EQ(found.plane->t, c.wanted.t);
    EXPECT_EQ(found.plane->sizeZ, c.sizeZ);
    EXPECT_EQ(found.plane->sizeT, c.sizeT);
  }
}

// A projection's Z-planes: each one's page where every one lies on a page of
// this file, else none (the planes are then read one at a time).
TEST(ChannelPlane, ThePagesOfAStacksZPlanes) {
  // Channel 1 at frame 1 lies on 1 + 2 * (z + 3), which is pages 7, 9 and 11 for the three slices.
  const std::string imageJ = "ImageJ=1.53f\nimages=12\nchannels=2\nslices=3\nframes=2\nhyperstack=true\n";
  // Put inside a TiffData, this moves its plane to a file other than the one described, so that
  // plane has no page here.
  const std::string other = "<UUID FileName=\"b.ome.tif\">urn:uuid:2</UUID>";
  const struct {
    const char* what;
    std::string description;
    std::uint32_t pages;
    // The fourth value asks for the pages of the whole stack. The Z-plane is 0 in these cases, and
    // the list that comes back runs in Z order, not page order: TiffData in reverse give 2, 1, 0.
    PlaneWanted wanted;
    std::vector<std::uint32_t> stack;
  } cases[] = {
      {"OME XYCZT, channel 1 at time point 1", Ome("DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"3\" SizeT=\"2\"", ""), 12,
       {1, 0, 1, true}, {7, 9, 11}},
      {"OME, a TiffData a plane, in reverse",
       Ome("DimensionOrder=\"XYZCT\" SizeC=\"1\" SizeZ=\"3\" SizeT=\"1\"",
           "<TiffData IFD=\"2\" FirstZ=\"0\"/><TiffData IFD=\"1\" FirstZ=\"1\"/><TiffData IFD=\"0\" FirstZ=\"2\"/>"),
       3, {std::nullopt, 0, 0, true}, {2, 1, 0}},
      {"OME, a Z-plane in another file",
       Ome("DimensionOrder=\"XYZCT\" SizeC=\"1\" SizeZ=\"2\" SizeT=\"1\"",
           "<TiffData IFD=\"0\" FirstZ=\"0\"/><TiffData IFD=\"0\" FirstZ=\"1\">" + other + "</TiffData>"),
       1, {std::nullopt, 0, 0, true}, {}},
      {"OME, a Z-plane no TiffData gives", Ome("DimensionOrder=\"XYZCT\" SizeC=\"1\" SizeZ=\"2\" SizeT=\"1\"",
                                               "<TiffData IFD=\"0\" FirstZ=\"0\"/>"),
       2, {std::nullopt, 0, 0, true}, {}},
      {"ImageJ: channel, slice, frame", imageJ, 12, {1, 0, 1, true}, {7, 9, 11}},
      {"pages as Z", "", 4, {std::nullopt, 0, 0, true}, {0, 1, 2, 3}},
      {"pages as channels: one Z-plane", "", 3, {2, 0, 0, true}, {2}},
      {"not asked for", Ome("DimensionOrder=\"XYZCT\" SizeC=\"1\" SizeZ=\"3\" SizeT=\"1\"", ""), 3, {0, 0, 0, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChannelPlaneFound found = FindChannelPlane(c.description, c.pages, c.wanted, kSalt, kOwn);
    // A stack that cannot be listed is no refusal. The plane asked for is still found, and an
    // empty list tells the caller to fetch the planes singly; a partial list would leave a Z-plane
    // out of the projection unnoticed.
    ASSERT_TRUE(found.plane) << found.error;
    EXPECT_EQ(found.plane->stackPages, c.stack);
  }
  // More planes in the file than it has pages, as many on one page: refused for the image, whatever is asked.
  const std::string many = Ome("DimensionOrder=\"XYZCT\" SizeC=\"1\" SizeZ=\"3\" SizeT=\"1\"",
                               "<TiffData IFD=\"0\" FirstZ=\"0\"/><TiffData IFD=\"0\" FirstZ=\"1\"/><TiffData IFD=\"0\" FirstZ=\"2\"/>");
  // Z-plane 0 on page 0 does exist, so the refusal comes from the count of 3 planes against 2
  // pages, and must come whether or not the stack is asked for.
  for (const bool allZ : {false, true})
    EXPECT_EQ(FindChannelPlane(many, 2, {0, 0, 0, allZ}, kSalt, kOwn).error, "its OME-XML puts 3 planes in this file, which has 2 pages");
}

// Telling the kind of description is more lenient than finding a plane in it. The cut-off
// <OME><Image> is still OME-XML here, though FindChannelPlane refuses it as not parsing, and a
// document type merely makes the answer kPages where FindChannelPlane gives an error.
TEST(ChannelPlane, WhatADescriptionSaysOfItsFile) {
  const struct {
    const char* what;
    std::string description;
    PlaneSource described;
  } cases[] = {
      {"OME-XML", Ome("DimensionOrder=\"XYCZT\" SizeC=\"1\" SizeZ=\"1\" SizeT=\"1\"", ""), PlaneSource::kOmeXml},
      {"OME-XML after a byte-order mark and a line break", "\xEF\xBB\xBF\n<OME/>", PlaneSource::kOmeXml},
      {"OME-XML with a namespace prefix", "<ome:OME xmlns:ome=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\"/>",
       PlaneSource::kOmeXml},
      {"only its root is read: the rest may be cut", "<OME><Image>", PlaneSource::kOmeXml},
      {"ImageJ", "ImageJ=1.53f\nimages=2\nchannels=2\n", PlaneSource::kImageJ},
      {"XML of another kind", "<?xml version=\"1.0\"?><svg/>", PlaneSource::kPages},
      {"a document type first", "<!DOCTYPE OME><OME/>", PlaneSource::kPages},
      {"a shape", "{\"shape\": [2, 24, 37]}", PlaneSource::kPages},
      {"none", "", PlaneSource::kPages},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribedBy(c.description, kSalt), c.described) << c.what;
}

TEST(ChannelPlane, NamesAndPixelSizesArePlainText) {
  // The control characters are written as character references, which become real characters only
  // when the XML is parsed. The name therefore has to be cleaned after parsing; a check of the raw
  // description would see nothing but plain ASCII. The name is taken from the second Channel
  // element, since channel 1 is asked for.
  const auto found = FindChannelPlane(
      Ome("DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\" PhysicalSizeX=\"0.65\" PhysicalSizeY=\"0.7\"",
          "<Channel Name=\"BF\"/><Channel Name=\"G&#10;F&#9;P&#x85;\"/>"),
      2, PlaneWanted{1}, kSalt);
  ASSERT_TRUE(found.plane) << found.error;
  EXPECT_EQ(found.plane->name, "GFP");  // line break, tab and a C1 control character dropped
  EXPECT_EQ(found.plane->pixelSize.x, 0.65);
  EXPECT_EQ(found.plane->pixelSize.y, 0.7);
  EXPECT_EQ(found.plane->pixelSize.unitX, "µm");  // OME's default unit
  EXPECT_EQ(found.plane->pixelSize.unitY, "µm");
  EXPECT_EQ(found.plane->width, 37u);

  // Must stay longer than limits::kMaxChannelNameBytes, or the name would come back whole and the
  // comparison below would fail.
  const std::string longName(300, 'n');
  const auto cut = FindChannelPlane(Ome("DimensionOrder=\"XYCZT\" SizeC=\"1\" SizeZ=\"1\" SizeT=\"1\" PhysicalSizeX=\"2\" "
                                        "PhysicalSizeY=\"2\" PhysicalSizeXUnit=\"nm\"",
                                        "<Channel Name=\"" + longName + "\"/>"),
                                    1, PlaneWanted{0}, kSalt);
  ASSERT_TRUE(cut.plane) << cut.error;
  EXPECT_EQ(cut.plane->name, std::string(limits::kMaxChannelNameBytes, 'n'));
  // Each axis has its own unit: only X gives one here, so Y falls back to the default.
  EXPECT_EQ(cut.plane->pixelSize.unitX, "nm");
  EXPECT_EQ(cut.plane->pixelSize.unitY, "µm");

  // The literals are split because b is a hex digit: written on, \xFF and b would be read as one
  // longer escape. The size limit counts bytes, so in the next check 3 bytes hold one two-byte
  // character, and the second is dropped whole rather than halved.
  EXPECT_EQ(core::PlainText("a\xC3\xA9\x01\xFF" "b\xE2\x82", 16), "a\xC3\xA9" "b");  // invalid and cut characters dropped
  EXPECT_EQ(core::PlainText("\xC3\xA9\xC3\xA9", 3), "\xC3\xA9");                      // cut at a character's boundary
  // Characters that reorder or break a line unseen: U+202E, U+FEFF, U+2028, U+200B.
  EXPECT_EQ(core::PlainText("G\xE2\x80\xAE" "F\xEF\xBB\xBF" "P\xE2\x80\xA8\xE2\x80\x8B", 32), "GFP");
  // The spaces go as well, which the layout's parser relies on: ParseSampleLayout refuses a unit
  // of two words, as a later test shows.
  EXPECT_EQ(UnitText("\xC2\xB5m range 0:1"), "\xC2\xB5mrange0:1");  // a unit is one word
}

struct Refused {
  const char* what;
  std::string description;
  std::uint32_t pages, channel;
  std::string error;
};

// The messages are compared whole, so a change of wording has to be made here too. They count
// pages from 1 but channels from 0: IFD 7 is reported as page 8, while channel 3 stays channel 3.
TEST(ChannelPlane, EachRefusalSaysWhy) {
  // Two planes in all, so a file of 2 pages just holds them. With 1 page the description is
  // refused even for channel 0, whose own page is there.
  const std::string twoChannels = "DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"";
  std::string deep;
  // None of these elements is closed. The depth must be refused while the parser is still
  // descending, or the answer would be that the XML does not parse.
  for (int i = 0; i < 300; ++i) deep += "<a>";
  // Once a TiffData gives an IFD, planes it does not cover have no page: with PlaneCount 1 on page
  // 0, channel 1 is not assumed to lie on page 1. The three largest sizes multiply to nearly 2^96,
  // which would wrap in 64 bits, so the product cannot simply be formed and compared. The
  // oversized description is 32 MiB, or 33554432 spaces, and the 11 characters of its two tags,
  // hence 33554443 bytes.
  const Refused cases[] = {
      {"a channel past the OME channels", Ome(twoChannels, ""), 2, 3, "its OME-XML gives 2 channels, numbered from 0: no channel 3"},
      {"a channel past the ImageJ channels", "ImageJ=1.53\nchannels=2\n", 2, 2,
       "its ImageJ description gives 2 channels, numbered from 0: no channel 2"},
      {"a channel past the pages", "", 2, 2, "it has 2 pages, a channel each, numbered from 0: no channel 2"},
      {"a UUID where the file names none",
       Ome(twoChannels, "<TiffData IFD=\"0\" FirstC=\"1\"><UUID>urn:uuid:2</UUID></TiffData>", ""), 2, 1,
       "its channel 1 lies in another file of its set, which it names only by its UUID (urn:uuid:2)"},
      {"the OME-XML in a file it does not name",
       "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\"><BinaryOnly UUID=\"urn:uuid:3\"/></OME>", 2, 1,
       "its OME-XML lies in another file, which it does not name"},
      {"XML that does not parse", "<OME><Image>", 2, 1, "its XML description does not parse (line 1: no element found)"},
      {"more planes than pages", Ome(twoChannels, ""), 1, 0, "its OME-XML describes 2 planes (2 x 1 x 1), but it has 1 page"},
      {"a page past the end", Ome(twoChannels, "<TiffData IFD=\"7\" FirstC=\"1\"/>"), 2, 1,
       "its OME-XML puts channel 1 on page 8, but it has 2 pages"},
      {"no TiffData holds the plane", Ome(twoChannels, "<TiffData IFD=\"0\" PlaneCount=\"1\"/>"), 2, 1,
       "its OME-XML gives no page for channel 1"},
      {"RGB channels", Ome("DimensionOrder=\"XYCZT\" SizeC=\"3\" SizeZ=\"1\" SizeT=\"1\"", "<Channel SamplesPerPixel=\"3\"/>"), 1, 0,
       "its OME-XML gives channels of 3 samples a pixel (RGB), which are not read as channels"},
      {"a bad DimensionOrder", Ome("DimensionOrder=\"XYCCT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"", ""), 2, 0,
       "its OME-XML gives no valid DimensionOrder (XYCCT)"},
      {"a size of 0", Ome("DimensionOrder=\"XYCZT\" SizeC=\"0\" SizeZ=\"1\" SizeT=\"1\"", ""), 2, 0, "its OME-XML gives no valid SizeC"},
      {"a negative IFD", Ome(twoChannels, "<TiffData IFD=\"-1\"/>"), 2, 0, "its OME-XML gives no valid TiffData IFD"},
      {"sizes whose product passes any TIFF",
       Ome("DimensionOrder=\"XYCZT\" SizeC=\"4294967295\" SizeZ=\"4294967295\" SizeT=\"4294967295\"", ""), 2, 0,
       "its OME-XML describes 4294967295 x 4294967295 x 4294967295 planes, more than a TIFF file holds"},
      {"entities, which need a document type",
       "<?xml version=\"1.0\"?><!DOCTYPE OME [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><OME>&b;</OME>",
       2, 0, "its XML description declares a document type, which OME-XML never does"},
      {"nesting past the parser's depth", "<OME>" + deep, 2, 0, "its XML description nests deeper than 256 elements"},
      {"a description past its size", "<OME>" + std::string(limits::kMaxDescriptionBytes, ' ') + "</OME>", 2, 0,
       "its description (33554443 bytes) is longer than 32 MiB"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.what);
    const ChannelPlaneFound found = FindChannelPlane(c.description, c.pages, PlaneWanted{c.channel}, kSalt, kOwn);
    EXPECT_FALSE(found.plane);
    EXPECT_EQ(found.error, c.error);
  }
}

// A set's files: the OME-XML in one of them or a companion file, each plane
// in the file its TiffData's UUID names.
TEST(ChannelPlane, WhereTheFilesOfASetHoldItsPlanes) {
  const std::string twoChannels = "DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"";
  // Pairs a file's name with its UUID, so a case can make the two agree with the file being read
  // or differ from it.
  const auto uuid = [](const char* file, const char* id) {
    return std::string("<UUID FileName=\"") + file + "\">" + id + "</UUID>";
  };
  // A set split by channel, as its companion file describes it; no root UUID.
  const std::string companion =
      Ome(twoChannels, "<TiffData FirstC=\"0\" IFD=\"0\" PlaneCount=\"1\">" + uuid("a.ome.tif", "urn:uuid:1") +
                           "</TiffData><TiffData FirstC=\"1\" IFD=\"0\" PlaneCount=\"1\">" + uuid("b.ome.tif", "urn:uuid:2") +
                           "</TiffData>",
          "");
  // Micro-Manager's first position: an image a position, each naming its file, no UUID of its own.
  const auto position = [&](const char* file, const char* sizeC) {
    // Both channels are named after the file, so the channel name in the result shows which Image
    // element was chosen.
    return std::string("<Image><Pixels DimensionOrder=\"XYZCT\" SizeX=\"37\" SizeY=\"24\" SizeC=\"") + sizeC +
           "\" SizeZ=\"1\" SizeT=\"1\"><Channel Name=\"" + file + "\"/><Channel Name=\"" + file + "\"/><TiffData IFD=\"0\" PlaneCount=\"2\">" + uuid(file, "urn:uuid:9") +
           "</TiffData></Pixels></Image>";
  };
  // Both positions carry the same UUID, urn:uuid:9, so it cannot tell the files apart. The choice
  // between the images has to rest on the FileName.
  const std::string positions = "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2015-01\">" + position("p0.ome.tif", "2") +
                                position("p1.ome.tif", "2") + "</OME>";
  struct Case {
    const char* what;
    std::string description;
    OwnFile own;
    std::uint32_t channel;
    std::string file, fileUuid, name;  // where the plane lies, "" this file; its channel's name
    // Counted within the file that holds the plane. Both channels of the companion's set are on
    // page 0, each of its own file.
    std::uint32_t page;
  } cases[] = {
      {"this file's plane, by the companion's UUID", companion, {"a.ome.tif", "c.companion.ome", "urn:uuid:1"}, 0, "", "", "", 0},
      {"the other file's plane", companion, {"a.ome.tif", "c.companion.ome", "urn:uuid:1"}, 1, "b.ome.tif", "urn:uuid:2", "", 0},
      {"a plane in another file of its own OME-XML",
       Ome(twoChannels, "<TiffData IFD=\"0\" FirstC=\"1\">" + uuid("other.ome.tif", "urn:uuid:2") + "</TiffData>"), kOwn, 1,
       "other.ome.tif", "urn:uuid:2", "", 0},
      {"no UUID of its own: a FileName of another file",
       Ome(twoChannels, "<TiffData IFD=\"3\" FirstC=\"1\">" + uuid("b.ome.tif", "urn:uuid:7") + "</TiffData>", ""), kOwn, 1, "b.ome.tif",
       "urn:uuid:7", "", 3},
      {"the second position's image, named by file name", positions, {"p1.ome.tif", "p0.ome.tif", ""}, 1, "", "", "p1.ome.tif", 1},
      {"the first position reads its own", positions, {"p0.ome.tif", {}, {}}, 0, "", "", "p0.ome.tif", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count of 2 pages is this file's. It does not bound a plane that lies elsewhere: IFD 3 in
    // b.ome.tif is accepted.
    const ChannelPlaneFound found = FindChannelPlane(c.description, 2, PlaneWanted{c.channel}, kSalt, c.own);
    ASSERT_TRUE(found.plane) << found.error;
    // An empty file means the plane is in the file being read, and its UUID is then left empty as
    // well, even where the TiffData gave one.
    EXPECT_EQ(found.plane->file, c.file);
    EXPECT_EQ(found.plane->fileUuid, c.fileUuid);
    EXPECT_EQ(found.plane->page, c.page);
    EXPECT_EQ(found.plane->name, c.name);
  }

  // The OME-XML in another file: its name, and this file's UUID to look again with.
  const auto binaryOnly = FindChannelPlane(
      "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" UUID=\"urn:uuid:5\"><BinaryOnly MetadataFile=\"c.companion.ome\" "
      "UUID=\"urn:uuid:3\"/></OME>",
      2, PlaneWanted{1}, kSalt, kOwn);
  // A third outcome beside a plane and a refusal: both are empty, and metadataFile says where to
  // look. A caller that tested only the error would take this for success. The next call gets that
  // file's description and an OwnFile naming this file, c.companion.ome and urn:uuid:5, as the
  // cases above do.
  EXPECT_FALSE(binaryOnly.plane);
  EXPECT_EQ(binaryOnly.error, "");
  EXPECT_EQ(binaryOnly.metadataFile, "c.companion.ome");
  EXPECT_EQ(binaryOnly.ownUuid, "urn:uuid:5");

  // The rule that plane i is page i does not carry over to XML read from another file, since those
  // pages would be that file's own. A description that points on to yet another file is refused,
  // so the search ends after one step and two files naming each other cannot keep it going.
  const struct {
    const char* what;
    std::string description;
    OwnFile own;
    std::string error;
  } refused[] = {
      {"no TiffData in another file's XML: its planes are that file's", Ome("DimensionOrder=\"XYCZT\" SizeC=\"2\" SizeZ=\"1\" SizeT=\"1\"", ""),
       {"a.ome.tif", "m.ome.tif", ""}, "its set's OME-XML (in m.ome.tif) describes no image in this file (a.ome.tif)"},
      {"another file's XML names no image of this file", positions, {"p2.ome.tif", "p0.ome.tif", ""},
       "its set's OME-XML (in p0.ome.tif) describes no image in this file (p2.ome.tif)"},
      {"another file's XML points on again",
       "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\"><BinaryOnly MetadataFile=\"x.ome\"/></OME>",
       {"a.ome.tif", "p0.ome.tif", ""}, "its OME-XML lies in another file (p0.ome.tif), which says it lies in yet another (x.ome)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const ChannelPlaneFound found = FindChannelPlane(c.description, 2, PlaneWanted{0}, kSalt, c.own);
    EXPECT_FALSE(found.plane);
    EXPECT_EQ(found.error, c.error);
  }
  // A time point of 0 goes unmentioned in the second, and without a channel the Z-plane stands
  // outside brackets.
  EXPECT_EQ(PlaneWords(PlaneWanted{1, 2, 1}), "channel 1 (Z-plane 2, time point 1)");
  EXPECT_EQ(PlaneWords(PlaneWanted{std::nullopt, 3, 0}), "Z-plane 3");
}

// The channel's facts cross from the helper to the program as bytes: only
// plain text of a bounded size, and a channel the file has, are taken.
TEST(ChannelPlane, TheAnswerCarriesItsFactsAsPlainTextOnly) {
  // The layout must be sound in itself, or the refusals below would prove nothing: 4 x 2 samples
  // of 16 bits are 16 bytes, held in one strip that starts at byte 8.
  SampleLayout layout;
  layout.width = 4, layout.height = 2, layout.bits = 16, layout.rowsPerStrip = 2;
  layout.source = SampleLayout::Source::kFile;
  layout.segments = {{8, 16}};
  layout.channel = 1, layout.channelCount = 2, layout.plane = 3, layout.planeSource = PlaneSource::kOmeXml;
  layout.channelName = "GFP \xC3\xA9", layout.pixelSize = {0.65, 0.7, "\xC2\xB5m", "nm"};
  const auto back = ParseSampleLayout(SampleLayoutBytes(layout));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->channel, 1u);
  EXPECT_EQ(back->channelCount, 2u);
  EXPECT_EQ(back->plane, 3u);
  EXPECT_EQ(back->planeSource, PlaneSource::kOmeXml);
  EXPECT_EQ(back->channelName, layout.channelName);
  EXPECT_EQ(back->pixelSize.x, 0.65);
  EXPECT_EQ(back->pixelSize.y, 0.7);
  EXPECT_EQ(back->pixelSize.unitX, "\xC2\xB5m");
  EXPECT_EQ(back->pixelSize.unitY, "nm");
  // The largest value taken; one more is refused below. The layout keeps it for the cases that
  // follow.
  layout.inFile = kMaxSetFiles;
  EXPECT_EQ(ParseSampleLayout(SampleLayoutBytes(layout))->inFile, kMaxSetFiles);

  // Each case spoils one field of a layout that was just accepted, so the refusal can be laid to
  // that field. Text is refused here, not repaired: FindChannelPlane cuts a long name and drops
  // control characters, but the same name arriving as bytes makes the whole answer invalid. With 2
  // channels, channel 2 is the first the file has not.
  const struct {
    const char* what;
    void (*change)(SampleLayout&);
  } refused[] = {
      {"a line break in the name", [](SampleLayout& l) { l.channelName = "G\nFP"; }},
      {"a C1 control character", [](SampleLayout& l) { l.channelName = "G\xC2\x85P"; }},
      {"a right-to-left override", [](SampleLayout& l) { l.channelName = "G\xE2\x80\xAEP"; }},
      {"a byte-order mark", [](SampleLayout& l) { l.channelName = "\xEF\xBB\xBFGFP"; }},
      {"a line separator in a unit", [](SampleLayout& l) { l.pixelSize.unitX = "\xE2\x80\xA8m"; }},
      {"a unit of bytes that are not UTF-8", [](SampleLayout& l) { l.pixelSize.unitY = "\xFF"; }},
      {"a unit of two words", [](SampleLayout& l) { l.pixelSize.unitX = "µm range"; }},
      {"a unit past its size", [](SampleLayout& l) { l.pixelSize.unitX.assign(kMaxUnitBytes + 1, 'm'); }},
      {"no unit", [](SampleLayout& l) { l.pixelSize.unitY.clear(); }},
      {"an endless size", [](SampleLayout& l) { l.pixelSize.y = HUGE_VAL; }},
      {"a name past its size", [](SampleLayout& l) { l.channelName.assign(limits::kMaxChannelNameBytes + 1, 'n'); }},
      {"a channel the file has not", [](SampleLayout& l) { l.channel = 2; }},
      {"a source of no kind", [](SampleLayout& l) { l.planeSource = PlaneSource(7); }},
      {"a file of its set past those given", [](SampleLayout& l) { l.inFile = kMaxSetFiles + 1; }},
  };
  for (const auto& c : refused) {
    // A fresh copy for each case, so that one change does not carry into the next.
    SampleLayout changed = layout;
    c.change(changed);
    EXPECT_FALSE(ParseSampleLayout(SampleLayoutBytes(changed))) << c.what;
  }
}

// The memory file holds samples as stored: a palette's indices and
// min-is-white values pass as they are, for the program to map; only its
// one plain arrangement is taken.
TEST(ChannelPlane, TheMemoryFileHoldsSamplesAsStored) {
  SampleLayout palette;
  palette.source = SampleLayout::Source::kMemory;
  palette.width = 4, palette.height = 2, palette.rowsPerStrip = 2;
  // One stored index a pixel stands for three colour channels, so samples is 1 while channels is
  // 3, and the size follows the samples: 4 * 2 * 1 = 8 bytes.
  palette.channels = 3, palette.samples = 1, palette.bits = 8, palette.palette = true;
  palette.segments = {{0, 8}};
  ASSERT_TRUE(ParseSampleLayout(SampleLayoutBytes(palette)));
  SampleLayout inverted;
  inverted.source = SampleLayout::Source::kMemory;
  inverted.width = 4, inverted.height = 2, inverted.rowsPerStrip = 2, inverted.bits = 16, inverted.inverted = true;
  inverted.segments = {{0, 16}};
  ASSERT_TRUE(ParseSampleLayout(SampleLayoutBytes(inverted)));
  // Signed is a flag for grey samples and may stand together with min-is-white. The same flag on a
  // palette is refused below.
  SampleLayout signedGrey = inverted;
  signedGrey.isSigned = true;
  const auto back = ParseSampleLayout(SampleLayoutBytes(signedGrey));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isSigned);
  // The strips case covers the same 8 bytes as the good layout, in two halves of 4, and is refused
  // all the same: in memory the samples have to be one segment from byte 0.
  const struct {
    const char* what;
    void (*change)(SampleLayout&);
  } refused[] = {
      {"a palette of three samples", [](SampleLayout& l) { l.samples = 3; }},
      {"a palette of signed indices", [](SampleLayout& l) { l.isSigned = true; }},
      {"planes", [](SampleLayout& l) { l.planar = true; }},
      {"another byte order", [](SampleLayout& l) { l.swapped = true; }},
      {"strips", [](SampleLayout& l) { l.rowsPerStrip = 1, l.segments = {{0, 4}, {4, 4}}; }},
  };
  for (const auto& c : refused) {
    SampleLayout changed = palette;
    c.change(changed);
    EXPECT_FALSE(ParseSampleLayout(SampleLayoutBytes(changed))) << c.what;
  }
}

TEST(ChannelPlane, TheHelpersArgumentNamesAPageOrAChannel) {
  EXPECT_EQ(PageArgument({3, std::nullopt}), "3");
  EXPECT_EQ(PageArgument(PageChoice::Of(2)), "channel:2");
  // The page form and the channel form must each come back as themselves. 4294967295 is the
  // largest 32-bit number and still passes; 4294967296 is refused below instead of wrapping to 0.
  for (const PageChoice choice : {PageChoice{0, std::nullopt}, PageChoice{7, std::nullopt}, PageChoice::Of(0), PageChoice::Of(4294967295u)}) {
    const auto back = ParsePageArgument(PageArgument(choice));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->page, choice.page);
    EXPECT_EQ(back->channel, choice.channel);
  }
  // A time point alone, or a Z-plane without a channel, must survive the trip too. Z and T are
  // written as a pair, z before t: z:2 without a t is refused below, and so are the two in the
  // other order.
  for (const PageChoice choice : {PageChoice::Of(1, 2, 3), PageChoice::Of(std::nullopt, 4, 0), PageChoice{0, std::nullopt, 0, 5}}) {
    const auto back = ParsePageArgument(PageArgument(choice));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channel, choice.channel);
    EXPECT_EQ(back->z, choice.z);
    EXPECT_EQ(back->t, choice.t);
  }
  EXPECT_EQ(PageArgument(PageChoice::Of(1, 2, 3)), "channel:1,z:2,t:3");
  // A projection spans the Z-planes, so its z is 0 and the word max follows the pair. In the list
  // below max is refused beside z:1, without the pair, and when given twice.
  PageChoice projection = PageChoice::Of(1, 0, 3);
  projection.maxOverZ = true;
  EXPECT_EQ(PageArgument(projection), "channel:1,z:0,t:3,max");
  ASSERT_TRUE(ParsePageArgument("channel:1,z:0,t:3,max"));
  EXPECT_TRUE(ParsePageArgument("channel:1,z:0,t:3,max")->maxOverZ);
  EXPECT_FALSE(ParsePageArgument("channel:1,z:0,t:3")->maxOverZ);
  for (const char* bad : {"", "channel:", "channel:x", "-1", "4294967296", "channel:1 ", "page:1", "channel:1,z:2", "0,t:1,z:2",
                          "0,z:,t:1", "0,z:1,t:-1", "0,z:1,t:0,max", "0,max", "0,z:0,t:0,max,max"})
    EXPECT_FALSE(ParsePageArgument(bad)) << bad;
}

}  // namespace
}  // namespace platform::decode
