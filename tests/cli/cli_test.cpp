// The command line's rules: arguments, checks and their messages, the job file, shards,
// output names and the progress text.
#include <cstdlib>
#include <map>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/batch_jobs.h"
#include "cli/command_line.h"
#include "cli/progress.h"
#include "cli/provenance.h"
#include "support/test_files.h"

namespace orv::cli {
namespace {

// Takes the words by value so that a test can pass a braced list. An EJobError is not caught here,
// so arguments that a test expects to be accepted fail that test when they are refused.
CommandLine Parse(std::vector<std::string> args) { return ParseCommandLine(args); }

// The message of the error the arguments raise, or "" when they parse.
std::string ErrorOf(std::vector<std::string> args) {
  // Only EJobError is turned into text; an exception of another type escapes and fails the calling
  // test. Since "" stands for "accepted", callers must check that the result is not empty before
  // they search it.
  try {
    ParseCommandLine(args);
  } catch (const EJobError& e) {
    return e.Message();
  }
  return "";
}

// Mixes "--name=value" with "--name value" on one line, to show that the two forms can stand side
// by side and that a value holding a comma, a space, "=" or "%" arrives unchanged.
TEST(CommandLineTest, CaptureWithEveryOptionInBothForms) {
  const CommandLine cl =
      Parse({"capture", "--place=Sanya, China", "--zoom", "12", "--service=GLOBAL", "--size",
             "1920x1080", "-o", "out/sanya", "--format=jpg-middle", "--url-template",
             "http://h/maps?q=%s&z=%d", "--wait-until=2500ms", "--timeout", "30", "--allow-partial",
             "--scale=2", "--metadata", "-q"});
  EXPECT_EQ(cl.command, Command::Capture);
  EXPECT_EQ(cl.job.place, "Sanya, China");
  EXPECT_EQ(cl.job.zoom, 12);
  EXPECT_EQ(cl.job.service, Service::Global);
  EXPECT_EQ(cl.job.width, 1920);
  EXPECT_EQ(cl.job.height, 1080);
  // The name was given without an extension, so the chosen format supplies it: "out/sanya" with
  // jpg-middle becomes "out/sanya.jpg".
  EXPECT_EQ(cl.job.output, "out/sanya.jpg");
  EXPECT_EQ(cl.job.format, OutputFormat::JpegMiddle);
  EXPECT_EQ(FormatJpegQuality(cl.job.format), 65);
  EXPECT_EQ(cl.job.urlTemplate, "http://h/maps?q=%s&z=%d");
  // A number with "ms" selects the fixed wait. The 2500 ms lie within the 30 s timeout given
  // beside it; a wait longer than the timeout is refused, as the 90000ms row further down shows.
  EXPECT_EQ(cl.job.readiness.mode, WaitMode::Fixed);
  EXPECT_EQ(cl.job.readiness.waitMs, 2500);
  EXPECT_EQ(cl.job.readiness.timeoutSeconds, 30);
  EXPECT_TRUE(cl.job.readiness.allowPartial);
  EXPECT_EQ(cl.job.scale, 2);
  EXPECT_TRUE(cl.job.metadata);
  // Asking for metadata does not switch on the world file; each needs its own option.
  EXPECT_FALSE(cl.job.worldFile);
  EXPECT_TRUE(cl.quiet);
}

TEST(CommandLineTest, DefaultsAndGnuConventions) {
  // The value is attached to the short option. The upper-case extension is still recognised as
  // PNG, and the name keeps its spelling.
  CommandLine cl = Parse({"capture", "--place", "x", "-omap.PNG"});
  EXPECT_EQ(cl.job.zoom, 10);
  EXPECT_EQ(cl.job.service, Service::China);
  EXPECT_EQ(cl.job.width, 640);
  EXPECT_EQ(cl.job.height, 480);
  EXPECT_EQ(cl.job.output, "map.PNG");
  EXPECT_EQ(cl.job.format, OutputFormat::Png);
  EXPECT_EQ(cl.job.readiness.mode, WaitMode::Quiet);
  // 640 x 480 is 307200 pixels, about 0.3 megapixel, which rounds up to 1, hence 60 + 1 = 61
  // seconds.
  EXPECT_EQ(cl.job.readiness.timeoutSeconds, 61);  // 60 and one a megapixel, rounded up
  // A southern latitude is a value, not an option; the last of a repeated option counts.
  cl = Parse({"capture", "--place", "-33.87,151.21", "--zoom", "3", "--zoom", "4", "-o", "a.jpeg",
              "--world-file"});
  EXPECT_EQ(cl.job.place, "-33.87,151.21");
  EXPECT_EQ(cl.job.zoom, 4);
  EXPECT_EQ(cl.job.output, "a.jpeg");
  // No --format was given, so the .jpeg extension chooses the format, and it chooses the high
  // quality one.
  EXPECT_EQ(cl.job.format, OutputFormat::JpegHigh);
  EXPECT_TRUE(cl.job.worldFile);
  // "--" ends the options: what follows is a job file even when it begins with "-".
  cl = Parse({"batch", "-o", "out", "--", "--jobs.csv"});
  EXPECT_EQ(cl.jobsFile, "--jobs.csv");
  EXPECT_EQ(cl.outputDir, "out");
  // Help and version win wherever they stand.
  EXPECT_EQ(Parse({"capture", "--zoom", "3", "--help"}).command, Command::Help);
  // Neither a place nor an output is given here, so the check for required options must not run
  // before help and version are answered.
  EXPECT_EQ(Parse({"--version"}).command, Command::Version);
  EXPECT_EQ(Parse({"-h"}).command, Command::Help);
}

// The words as the grammar sorts them, before any value is checked: GNU's forms, values
// that begin with "-", "--", and the words it refuses with what the message must name.
TEST(CommandLineTest, TheGrammarSortsWordsTheGnuWay) {
  using Values = std::map<std::string, std::string>;
  using Words = std::vector<std::string>;
  // One row for ParseOptions. A row with an empty refusal must be accepted with exactly these
  // values and positional words; in the other rows values and positional stay empty, because the
  // call throws before they could be compared.
  struct Case {
    Words args;
    // Keyed by the long name without its dashes, whichever form was typed: "-qj2" gives quiet and
    // jobs. An option without a value is stored as "1", and a repeated one keeps its last value,
    // so "--zoom 3 --zoom 4" leaves "4".
    Values values;
    // The words that are neither options nor their values. The command itself is not among them:
    // "batch jobs.csv -qj2" leaves just "jobs.csv".
    Words positional;
    Words refusal;  // when refused, each must be in the message
  } cases[] = {
      {{"capture", "-qo", "x.png"}, {{"quiet", "1"}, {"output", "x.png"}}, {}, {}},
      {{"batch", "jobs.csv", "-qj2"}, {{"quiet", "1"}, {"jobs", "2"}}, {"jobs.csv"}, {}},
      {{"capture", "--zoom=12", "--place", "x", "-ox.png"},
       {{"zoom", "12"}, {"place", "x"}, {"output", "x.png"}},
       {},
       {}},
      {{"capture", "--wait-for=a==b", "--url-template=h?q=%s"},
       {{"wait-for", "a==b"}, {"url-template", "h?q=%s"}},
       {},
       {}},
      // An empty value given with "=" does not take the next word.
      {{"capture", "--place=", "-o", "a.png"}, {{"place", ""}, {"output", "a.png"}}, {}, {}},
      // A value may begin with "-": a southern latitude, a western longitude, stdout.
      {{"capture", "--place", "-33.9,18.4", "--zoom", "-1"},
       {{"place", "-33.9,18.4"}, {"zoom", "-1"}},
       {},
       {}},
      {{"capture", "--bbox", "-25,34,45,72", "-o", "-"},
       {{"bbox", "-25,34,45,72"}, {"output", "-"}},
       {},
       {}},
      {{"capture", "--wait-for", "--x", "--place", "batch"},
       {{"wait-for", "--x"}, {"place", "batch"}},
       {},
       {}},
      {{"capture", "--zoom", "3", "--zoom", "4", "--dry-run"},
       {{"zoom", "4"}, {"dry-run", "1"}},
       {},
       {}},
      // "--" ends the options; a job file may be "-" or named like a command.
      {{"batch", "-o", "out", "--", "--jobs.csv"}, {{"output", "out"}}, {"--jobs.csv"}, {}},
      {{"batch", "-", "-o", "out"}, {{"output", "out"}}, {"-"}, {}},
      {{"batch", "help", "-o", "out"}, {{"output", "out"}}, {"help"}, {}},
      {{"capture", "--zom", "3"},
       {},
       {},
       {"Unknown option", "\"--zom\"", "--zoom?", "help capture"}},
      {{"capture", "-x"}, {}, {}, {"Unknown option", "\"-x\""}},
      {{"--versoin"}, {}, {}, {"Unknown option", "\"--versoin\"", "--version?", "orvanta help"}},
      {{"foo"}, {}, {}, {"Unknown command", "\"foo\"", "orvanta help"}},
      {{"captur", "--place", "x"}, {}, {}, {"Unknown command", "\"captur\"", "capture?"}},
      {{"help", "foo"}, {}, {}, {"Unknown command", "\"foo\""}},
      {{"--zoom", "3", "capture"}, {}, {}, {"command comes first", "\"--zoom\""}},
      {{"capture", "-V"}, {}, {}, {"-V", "before the command"}},
      // An option of the other command.
      {{"batch", "a.csv", "-o", "out", "--bbox", "1,2,3,4"},
       {},
       {},
       {"--bbox", "\"capture\" only"}},
      {{"batch", "a.csv", "--map-scale", "25000"}, {}, {}, {"--map-scale", "\"capture\" only"}},
      {{"capture", "--shard", "0/2"}, {}, {}, {"--shard", "\"batch\" only"}},
      {{"capture", "--name-field", "n"}, {}, {}, {"--name-field", "\"batch\" only"}},
      {{"capture", "--quiet=yes"}, {}, {}, {"--quiet", "takes no value"}},
      {{"capture", "--dry-run="}, {}, {}, {"--dry-run", "takes no value"}},
      {{"capture", "-qo"}, {}, {}, {"--output", "needs a value"}},
      {{"batch", "a.csv", "b.csv"}, {}, {}, {"\"b.csv\"", "one job file"}},
      {{"capture", "-o", "a.png", "--", "extra"}, {}, {}, {"\"extra\"", "options only"}},
  };
  for (const Case& c : cases) {
    // The arguments joined by spaces, used only to tell which row failed.
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    try {
      // This stage does not judge values: "--zoom -1" passes here, while the same zoom is refused
      // when ParseCommandLine handles it in the bad input test below.
      const ParsedOptions parsed = ParseOptions(c.args);
      EXPECT_TRUE(c.refusal.empty()) << "accepted: " << shown;
      // The whole map is compared, so an option too many fails the row just as a missing or wrong
      // one does.
      EXPECT_EQ(parsed.values, c.values) << shown;
      EXPECT_EQ(parsed.positional, c.positional) << shown;
    } catch (const EJobError& e) {
      // An unexpected refusal ends the test at once, so the rows after it are not run; the message
      // is printed to show why the words were refused.
      ASSERT_FALSE(c.refusal.empty()) << shown << "-> " << e.Message();
      // Each part is searched for separately, so the wording between the parts and their order may
      // change without breaking the test.
      for (const std::string& part : c.refusal)
        EXPECT_NE(e.Message().find(part), std::string::npos) << shown << "-> " << e.Message();
    }
  }
}

// Every way of asking for help names whose help it is; the version likewise.
TEST(CommandLineTest, HelpTopicsAndVersion) {
  // One row per way of asking. The row with "--zom" before "--help" shows that help is answered
  // even when an unknown option stands in front of it, and "-h batch" that the topic may follow
  // the option.
  struct Case {
    std::vector<std::string> args;
    // As a topic, Command::Help means the general help. Rows that expect Command::Version carry it
    // too, but there it is a filler that the loop does not compare.
    Command command, topic;
  } cases[] = {
      {{"--help"}, Command::Help, Command::Help},
      {{"help"}, Command::Help, Command::Help},
      {{"help", "capture"}, Command::Help, Command::Capture},
      {{"help", "batch"}, Command::Help, Command::Batch},
      {{"capture", "--help"}, Command::Help, Command::Capture},
      {{"capture", "--zom", "--help"}, Command::Help, Command::Capture},
      {{"batch", "-h"}, Command::Help, Command::Batch},
      {{"-h", "batch"}, Command::Help, Command::Batch},
      {{"-V"}, Command::Version, Command::Help},
      {{"--version", "--versoin"}, Command::Version, Command::Help},
  };
  for (const Case& c : cases) {
    const CommandLine cl = Parse(c.args);
    EXPECT_EQ(cl.command, c.command) << c.args[0];
    if (c.command == Command::Help) {
      EXPECT_EQ(cl.helpTopic, c.topic) << c.args[0];
    }
  }
}

// Names match without regard to case, and spaces around the text are ignored. A size may also be
// written out, with "*", "x" or "X" between the numbers, without being in the list.
TEST(CommandLineTest, SizeNamesOfTheList) {
  struct Case {
    const char* text;
    int32_t w, h;
  } cases[] = {{"1080P", 1920, 1080},
               {"vga", 640, 480},
               {" 800*600 ", 800, 600},
               {"1024X768", 1024, 768},
               {"720p", 1280, 720}};
  for (const Case& c : cases) {
    // The last argument is the scale; at 1.0 the size in page pixels and in device pixels is the
    // same, so the limits do not depend on rounding here.
    const PictureSize s = ParsePictureSize("--size", c.text, BuiltInSizeList(), 1.0);
    EXPECT_EQ(s.width, c.w) << c.text;
    EXPECT_EQ(s.height, c.h) << c.text;
  }
  // A list from the settings file adds its own names.
  const PictureSize poster = ParsePictureSize("--size", "Poster", {"Poster(3000*2000)"}, 1.0);
  // A list entry holds name and size together: the text before the parenthesis is matched, again
  // without regard to case in the built-in names, and the numbers inside it are the result.
  EXPECT_EQ(poster.width, 3000);
  // Drawn in bands, the command line takes pages beyond what one frame holds.
  for (const char* large : {"32768x32768", "16384x65536", "16384x32768"})
    EXPECT_NO_THROW(ParsePictureSize("--size", large, {}, 1.0)) << large;
  // At scale 2 this is 32768 x 32768 device pixels, 1073741824 in all. That is the limit which the
  // refusal of 32768x40000 names below, so a page exactly at the limit must be accepted.
  EXPECT_NO_THROW(ParsePictureSize("--size", "16384x16384", {}, 2.0));
}

// The capture rows give a place and an output unless one of these is what the row tests, so that a
// missing option cannot hide the error under test. A new row should do the same.
TEST(CommandLineTest, EachBadInputGivesOneMessageNamingOptionAndValue) {
  // Some numbers come from the scale. At 1.01 a side of 17000 becomes 17170 device pixels, over
  // 16384, and the largest that fits is 16384 / 1.01 = 16221.78, cut to 16221. For JPEG, 32768 at
  // scale 2 becomes 65536, over 65500, although 32768 alone would fit.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> parts;  // each must be in the message
  } cases[] = {
      {{"capture", "--place", "x", "-o", "a.png", "--zoom", "21"}, {"--zoom", "\"21\"", "0 to 20"}},
      {{"capture", "--place", "x", "-o", "a.png", "--zoom", "-1"}, {"--zoom", "\"-1\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--zoom", "ten"}, {"--zoom", "\"ten\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "0x480"},
       {"--size", "\"0x480\"", "at least 1"}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "-640x480"},
       {"--size", "\"-640x480\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "40000x10"},
       {"--size", "\"40000x10\"", "too large"}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "99999999999x1"},
       {"--size", "too large"}},
      // Fits at scale 1, not at scale 2 (device pixels count).
      {{"capture", "--place", "x", "-o", "a.png", "--scale", "2", "--size", "20000x10000"},
       {"--size", "\"20000x10000\"", "device pixels", "32768 device pixels wide"}},
      // Drawn in bands, a page may be taller than wide, up to a limit in all.
      {{"capture", "--place", "x", "-o", "a.png", "--size", "32768x40000"},
       {"--size", "\"32768x40000\"", "too large", "1073741824"}},
      // At a scale that is not a whole number the page is drawn in one piece, no wider or
      // higher than every layer is drawn; the message names the largest size that works.
      {{"capture", "--place", "x", "-o", "a.png", "--scale", "1.01", "--size", "17000x17000"},
       {"--size", "\"17000x17000\"", "16384 device pixels on a side", "16221 x 16221 pixels"}},
      {{"capture", "--place", "x", "-o", "a.png", "--scale", "1.01", "--size", "17000x400"},
       {"--size", "\"17000x400\"", "17170 x 404 device pixels", "16221 x 400 pixels"}},
      // What the file format cannot hold is refused before any page is loaded.
      {{"capture", "--place", "x", "-o", "x.jpg", "--size", "100x65536"},
       {"-o \"x.jpg\"", "65500 pixels on a side", "100 x 65536"}},
      {{"capture", "--place", "x", "-o", "x.jpg", "--size", "100x32768", "--scale", "2"},
       {"-o \"x.jpg\"", "65500 pixels on a side", "200 x 65536"}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "Normal"},
       {"--size", "\"Normal\"", "several sizes"}},
      {{"capture", "--place", "x", "-o", "a.png", "--size", "huge"},
       {"--size", "\"huge\"", "1080P"}},
      {{"capture", "--place", "x", "-o", "a.png", "--url-template", "http://h/?z=%d"},
       {"--url-template", "\"http://h/?z=%d\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--url-template", "http://h/plain"},
       {"--url-template", "\"http://h/plain\"", "%s"}},
      {{"capture", "--place", "x", "-o", "a.png", "--url-template", "http://h/%s/%d/%d"},
       {"--url-template", "No argument"}},
      {{"capture", "--place", "x", "-o", "a.png", "--service", "moon"},
       {"--service", "\"moon\"", "china or global"}},
      {{"capture", "--place", "x", "-o", "a.png", "--format", "gif"}, {"--format", "\"gif\""}},
      {{"capture", "--place", "x", "-o", "a.bmp", "--metadata"},
       {"--metadata", "\"a.bmp\"", "BMP"}},
      {{"capture", "--place", "x", "-o", "a.png", "--format", "bmp"},
       {"-o", "\"a.png\"", "--format bmp"}},
      {{"capture", "--place", "x", "-o", "a.png", "--wait-until", "soon"},
       {"--wait-until", "\"soon\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--wait-until", "500"},
       {"--wait-until", "\"500\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--wait-until", "90000ms"},
       {"--wait-until", "--timeout"}},
      {{"capture", "--place", "x", "-o", "a.png", "--timeout", "0"}, {"--timeout", "\"0\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--timeout", "nan"}, {"--timeout", "\"nan\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--scale", "0.5"}, {"--scale", "\"0.5\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--scale", "9"}, {"--scale", "\"9\""}},
      {{"capture", "--place", "Sanya, China", "-o", "a.png", "--world-file"},
       {"--world-file", "\"Sanya, China\"", "lat,lon"}},
      {{"capture", "--place", "89,10", "-o", "a.png", "--world-file"}, {"--world-file", "85.05"}},
      {{"capture", "--place", "Sanya", "-o", "a.tif"}, {"-o \"a.tif\"", "\"Sanya\"", "GeoTIFF"}},
      {{"capture", "--place", "-86,10", "--format", "geotiff", "-o", "a"},
       {"-o \"a.tif\"", "85.05", "GeoTIFF"}},
      {{"capture", "--place", "1,2", "-o", "a.png", "--format", "geotiff"},
       {"-o", "\"a.png\"", "--format tif"}},
      {{"capture", "--place", "x", "-o", "a.png", "--zom", "3"}, {"Unknown option", "\"--zom\""}},
      {{"capture", "--place", "x", "-o", "a.png", "-x"}, {"Unknown option", "\"-x\""}},
      {{"capture", "--place", "x", "-o", "a.png", "--zoom"}, {"--zoom", "needs a value"}},
      {{"capture", "--place", "x", "-o", "a.png", "--quiet=yes"}, {"--quiet", "takes no value"}},
      {{"capture", "--place", "x", "-o", "a.png", "--shard", "0/2"}, {"--shard", "batch"}},
      {{"capture", "--place", "x", "-o", "a.png", "extra"}, {"\"extra\""}},
      {{"capture", "--place", "x"}, {"-o"}},
      {{"capture", "-o", "a.png"}, {"--place"}},
      {{"capture", "--place", "x", "-o", ""}, {"-o", "empty"}},
      {{"batch", "-o", "out"}, {"job file"}},
      {{"batch", "jobs.csv"}, {"-o DIR"}},
      {{"batch", "jobs.csv", "-o", "out", "--shard", "2/2"}, {"--shard", "\"2/2\""}},
      {{"batch", "jobs.csv", "-o", "out", "--shard", "1/0"}, {"--shard", "\"1/0\""}},
      {{"batch", "jobs.csv", "-o", "out", "--shard", "1"}, {"--shard", "\"1\""}},
      {{"shoot"}, {"Unknown command", "\"shoot\""}},
      {{"--zoom", "3"}, {"command comes first"}},
      {{}, {"No command"}},
  };
  for (const Case& c : cases) {
    // Runs the full parse, grammar and value checks together, so a row may be refused at either
    // stage.
    const std::string message = ErrorOf(c.args);
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    // An empty message means that the arguments were accepted. The test stops there, as searching
    // "" for the parts would only add misleading failures.
    ASSERT_FALSE(message.empty()) << "accepted: " << shown;
    for (const std::string& part : c.parts)
      EXPECT_NE(message.find(part), std::string::npos) << shown << "-> " << message;
  }
}

// Without a format the extension decides, and a name without one gets .png. With a format, an
// extension that fits it is kept as written, and otherwise the format's own is added.
TEST(CommandLineTest, OutputNameAndFormat) {
  struct Case {
    // A dot counts only in the last part of the path: "my.maps/a" has no extension and becomes
    // "my.maps/a.png". An extension that is no picture format is kept and added to, so "a.v2" as
    // BMP becomes "a.v2.bmp".
    const char* name;
    // std::nullopt stands for a command line without --format.
    std::optional<OutputFormat> format;
    const char* written;
    OutputFormat result;
  } cases[] = {
      {"a.png", std::nullopt, "a.png", OutputFormat::Png},
      {"a.JPG", std::nullopt, "a.JPG", OutputFormat::JpegHigh},
      {"a.bmp", std::nullopt, "a.bmp", OutputFormat::Bmp},
      {"a", std::nullopt, "a.png", OutputFormat::Png},
      {"my.maps/a", std::nullopt, "my.maps/a.png", OutputFormat::Png},
      {"a", OutputFormat::JpegLow, "a.jpg", OutputFormat::JpegLow},
      {"a.jpeg", OutputFormat::JpegLow, "a.jpeg", OutputFormat::JpegLow},
      {"a.v2", OutputFormat::Bmp, "a.v2.bmp", OutputFormat::Bmp},
      {"a.tif", std::nullopt, "a.tif", OutputFormat::GeoTiff},
      {"a.TIFF", std::nullopt, "a.TIFF", OutputFormat::GeoTiff},
      {"a", OutputFormat::GeoTiff, "a.tif", OutputFormat::GeoTiff},
      {"a.tiff", OutputFormat::GeoTiff, "a.tiff", OutputFormat::GeoTiff},
  };
  for (const Case& c : cases) {
    const OutputChoice out = ChooseOutput("-o", c.name, c.format);
    EXPECT_EQ(out.name, c.written) << c.name;
    EXPECT_EQ(out.format, c.result) << c.name;
  }
}

TEST(CommandLineTest, HelpAndVersion) {
  // The program's help lists every option of both commands.
  const std::string help = HelpText("orvanta");
  // Besides option names, the list holds phrases from the notes, such as "256 x 2^zoom" and "K
  // modulo N", so rewording those notes in the help means changing this list too.
  for (const char* part :
       {"--place",        "--zoom",       "--service", "--size",          "--format",
        "--url-template", "--wait-until", "--timeout", "--allow-partial", "--scale",
        "--world-file",   "--metadata",   "--shard",   "--bbox",          "--name-field",
        "--quiet",        "--dry-run",    "--version", "256 x 2^zoom",    "centred on the place",
        "EPSG:3857",      "Exit status",  "Examples",  "K modulo N"})
    EXPECT_NE(help.find(part), std::string::npos) << part;
  // Searching backwards from position 0 can match only at the very start, so this checks the
  // prefix and leaves the version number after it free.
  EXPECT_EQ(VersionText().rfind("orvanta ", 0), 0u);
}

// capture's and batch's help each list their own options and their own notes.
TEST(CommandLineTest, EachCommandsHelpListsItsOwnOptions) {
  const std::string capture = HelpText("orvanta", Command::Capture);
  const std::string batch = HelpText("orvanta", Command::Batch);
  const auto has = [](const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
  };
  // These must appear in both texts; the two lists after this one hold what must appear in one
  // text and be absent from the other.
  for (const char* part : {"--place", "--size", "--world-file", "--report", "--dry-run", "--help",
                           "Exit status", "Examples"}) {
    EXPECT_TRUE(has(capture, part)) << part;
    EXPECT_TRUE(has(batch, part)) << part;
  }
  // The output option belongs to both commands but takes a different value: a FILE for capture, a
  // DIR for batch. The value word is therefore part of the searched text.
  for (const char* part :
       {"Usage: orvanta capture", "--bbox", "--map-scale", "-o, --output FILE"}) {
    EXPECT_TRUE(has(capture, part)) << part;
    EXPECT_FALSE(has(batch, part)) << part;
  }
  for (const char* part : {"Usage: orvanta batch", "JOBS", "--shard", "--name-field",
                           "-o, --output DIR", "line 2", "GeoJSON FeatureCollection"}) {
    EXPECT_TRUE(has(batch, part)) << part;
    EXPECT_FALSE(has(capture, part)) << part;
  }
  // Shown on a terminal of 80 columns.
  for (const std::string* text : {&capture, &batch}) {
    std::istringstream lines(*text);
    // getline drops the line break, so the 80 are for the text alone. The size counts bytes, so a
    // character outside ASCII would count for more than the one column it usually takes.
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
  }
}

// The man page's OPTIONS section is the one the declarations make: no option missing, none
// left over, the same words. ORVANTA_UPDATE_MAN_PAGE=1 writes it into the page.
TEST(ManPageTest, OptionsAreTheDeclaredOnes) {
  // In the page the markers read .\" BEGIN OPTIONS and .\" END OPTIONS, which are roff comments
  // and do not show when the page is displayed. Each includes its line break, so the section
  // begins on the line after the first marker.
  const std::string begin = ".\\\" BEGIN OPTIONS\n", end = ".\\\" END OPTIONS\n";
  std::string page = test::ReadAll(ORV_MAN_PAGE);
  const size_t from = page.find(begin), to = page.find(end);
  // Both markers must be found before any arithmetic is done: with npos, the start and length
  // computed below would be meaningless.
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  const size_t start = from + begin.size();
  // Only the presence of the variable is tested, not its value, so setting it to 0 also writes the
  // page.
  if (std::getenv("ORVANTA_UPDATE_MAN_PAGE")) {
    // Replaces just the text between the markers. The markers stay in place, so the next run can
    // find the section again.
    page.replace(start, to - start, ManPageOptions());
    test::WriteAll(ORV_MAN_PAGE, page);
  }
  EXPECT_EQ(page.substr(start, to - start), ManPageOptions())
      << "run ORVANTA_UPDATE_MAN_PAGE=1 ctest -R ManPageTest to write it";
}

// ".." is refused only as a whole part of the path: "a..b.png" and "..a.png" are ordinary names,
// while "a/.." and "a/../../x.png" are not. Absolute paths, empty names, names ending in "/" and
// names with a line break are refused as well.
TEST(CsvTest, OutputNamesStayInsideTheFolder) {
  for (const char* good : {"a.png", "sub/a.png", "./a.png", "a..b.png", "..a.png"})
    EXPECT_NO_THROW(CheckJobOutputName("line 2, output", good)) << good;
  for (const char* bad :
       {"../x.png", "/etc/x.png", "a/../../x.png", "a/..", "..", "", "dir/", "a\nb.png"}) {
    try {
      // The first argument is the label that opens the message, here as a job file's line and
      // column would be named.
      CheckJobOutputName("line 2, output", bad);
      // Reached only when nothing was thrown. It records the failure without leaving the test, so
      // the remaining names are still tried.
      ADD_FAILURE() << "accepted " << bad;
    } catch (const EJobError& e) {
      // The name must stand in the message unaltered, including the line break in "a\nb.png".
      EXPECT_NE(e.Message().find("line 2, output \"" + std::string(bad) + "\""), std::string::npos)
          << e.Message();
    }
  }
}

// The command line of a batch that parses, with options added by the test. No jobs.csv has to
// exist, because parsing does not open it and Read below takes the job file's text from a string.
CommandLine BatchLine(std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"batch", "jobs.csv", "-o", "out"};
  // The extra options come last, so they win over the ones above if a test repeats one.
  args.insert(args.end(), extra.begin(), extra.end());
  return Parse(args);
}

// Errors come back in two ways: a fault in the header throws EJobError and stops the batch, while
// a fault in a single line leaves that entry's job empty and puts the message in its error.
std::vector<BatchJob> Read(const std::string& csv, const CommandLine& cl) {
  std::istringstream in(csv);
  return ReadBatchJobs(in, cl);
}

// A name whose last part is "." or ".." is a folder, as one ending in "/" is: refused with
// the same words by -o and by a job file's output cell, never written as a hidden "..png".
TEST(OutputNameTest, NamesThatAreFoldersAreRefused) {
  for (const char* name : {".", "sub/.", "..", "sub/..", "./", "sub/", "a/./."}) {
    try {
      const CommandLine cl = Parse({"capture", "--place", "x", "-o", name});
      ADD_FAILURE() << "-o " << name << " writes " << cl.job.output;
    } catch (const EJobError& e) {
      // The whole message is compared, not parts of it, so a change of wording in the program has
      // to be made here too.
      EXPECT_EQ(e.Message(),
                "-o \"" + std::string(name) + "\": the output names a folder, not a file");
    }
  }
  const CommandLine cl = BatchLine();
  // The names with ".." are missing from this list; for job files they are covered by
  // OutputNamesStayInsideTheFolder.
  for (const char* name : {".", "dir/.", "./", "dir/", "a/./."}) {
    const std::vector<BatchJob> jobs = Read("place,output\nA," + std::string(name) + "\n", cl);
    ASSERT_EQ(jobs.size(), 1u);
    // The text after << is evaluated only when the check fails, which is when job holds a value,
    // so reading job->output there does not touch an empty optional.
    EXPECT_FALSE(jobs[0].job) << name << " writes " << jobs[0].job->output;
    EXPECT_EQ(jobs[0].error, "line 2, output \"" + std::string(name) +
                                 "\": the output name names a folder, not a file");
  }
}

// A value comes from the line's cell if it has one and from the command line otherwise. Here size
// is a column with one empty cell, while zoom, service, format and scale have no column at all.
TEST(BatchJobsTest, ColumnsInAnyOrderMissingOnesFromTheCommandLine) {
  const CommandLine cl = BatchLine({"--zoom", "7", "--service", "global", "--size", "VGA",
                                    "--format", "jpg-low", "--scale", "2"});
  // The text begins with a UTF-8 byte order mark and has CRLF line ends, a capital letter and
  // spaces in the header, and a quoted comma. The "O" after \xBF also ends the escape; a header
  // starting with a hex digit such as "a" would be read as part of it.
  const auto jobs = Read(
      "\xEF\xBB\xBFOutput, Place ,size\r\n"
      "a.jpg,\"Sanya, China\",1080P\r\n"
      "\r\n"
      "sub/b,18.25;109.5,\r\n",
      cl);
  ASSERT_EQ(jobs.size(), 2u);
  // Stops the test if the line was refused, since the checks below read through job and need it to
  // hold a value.
  ASSERT_TRUE(jobs[0].job) << jobs[0].error;
  EXPECT_EQ(jobs[0].line, 2);
  EXPECT_EQ(jobs[0].job->place, "Sanya, China");
  EXPECT_EQ(jobs[0].job->zoom, 7);
  EXPECT_EQ(jobs[0].job->service, Service::Global);
  EXPECT_EQ(jobs[0].job->width, 1920);
  // A name in the job file is relative to the folder given with -o, here "out".
  EXPECT_EQ(jobs[0].job->output, "out/a.jpg");
  // The .jpg extension alone would mean high quality; --format jpg-low fits the extension and
  // decides.
  EXPECT_EQ(jobs[0].job->format, OutputFormat::JpegLow);
  EXPECT_EQ(jobs[0].job->scale, 2);
  ASSERT_TRUE(jobs[1].job) << jobs[1].error;
  EXPECT_EQ(jobs[1].line, 4);          // the blank line 3 still counts
  EXPECT_EQ(jobs[1].job->width, 640);  // an empty cell takes --size
  // The cell "sub/b" has no extension, so jpg-low adds .jpg, and the subfolder stays below "out".
  EXPECT_EQ(jobs[1].job->output, "out/sub/b.jpg");
}

TEST(BatchJobsTest, BrokenLinesFailAloneNamingLineAndValue) {
  const CommandLine cl = BatchLine({"--place", "Default Town"});
  const auto jobs = Read(
      "place,zoom,size,output,service\n"
      "A,3,VGA,a.png,china\n"     // 2 fine
      "B,25,VGA,b.png,china\n"    // 3 zoom
      "\"C,3,VGA,c.png,china\n"   // 4 unclosed quote
      "D,3,0x5,d.png,china\n"     // 5 size
      "E,3,VGA,../e.png,china\n"  // 6 escapes the folder
      "F,3,VGA,f.png\n"           // 7 a cell short
      "G,3,VGA,./a.png,china\n"   // 8 same file as line 2
      ",3,VGA,h.png,mars\n"       // 9 service
      ",4,VGA,,global\n",         // 10 fine: --place, made-up name
      cl);
  ASSERT_EQ(jobs.size(), 9u);
  struct Expect {
    int32_t line;
    std::vector<std::string> parts;  // empty: the job is fine
  } expect[] = {
      {2, {}},
      {3, {"line 3, zoom \"25\""}},
      {4, {"line 4", "quoted cell is not closed"}},
      {5, {"line 5, size \"0x5\""}},
      {6, {"line 6, output \"../e.png\""}},
      {7, {"line 7", "4 cells", "5"}},
      {8, {"line 8, output \"./a.png\"", "line 2"}},
      {9, {"line 9, service \"mars\""}},
      {10, {}},
  };
  for (size_t i = 0; i < jobs.size(); ++i) {
    EXPECT_EQ(jobs[i].line, expect[i].line);
    // A job must be present exactly when no error parts are expected, so this catches both a
    // broken line that is accepted and a good one that is refused.
    EXPECT_EQ(jobs[i].job.has_value(), expect[i].parts.empty())
        << "line " << jobs[i].line << ": " << jobs[i].error;
    for (const std::string& part : expect[i].parts)
      EXPECT_NE(jobs[i].error.find(part), std::string::npos) << jobs[i].error;
  }
  EXPECT_EQ(jobs[8].job->place, "Default Town");
  EXPECT_EQ(jobs[8].job->output, "out/job10.png");
}

// A world file needs the position of the place, which a name such as "Sanya" does not give;
// "18.25,109.5" does. In a batch this is checked per line, so one named place does not stop the
// others.
TEST(BatchJobsTest, WorldFileNeedsCoordinatePlaces) {
  const auto jobs = Read("place\n\"18.25,109.5\"\nSanya\n", BatchLine({"--world-file"}));
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_TRUE(jobs[0].job);
  EXPECT_NE(jobs[1].error.find("line 3"), std::string::npos);
  EXPECT_NE(jobs[1].error.find("\"Sanya\""), std::string::npos);

  // So does a GeoTIFF, world file or not.
  const auto tiffs =
      Read("place,output\n\"18.25,109.5\",a.tif\nSanya,b.tiff\nSanya,c.png\n", BatchLine({}));
  ASSERT_EQ(tiffs.size(), 3u);
  // The .tif extension in the cell is enough to choose GeoTIFF; no --format is given.
  EXPECT_EQ(tiffs[0].job->format, OutputFormat::GeoTiff);
  EXPECT_NE(tiffs[1].error.find("line 3, output \"b.tiff\""), std::string::npos) << tiffs[1].error;
  EXPECT_NE(tiffs[1].error.find("GeoTIFF"), std::string::npos) << tiffs[1].error;
  // The same named place is accepted for a PNG, so it is the output's format that asks for
  // coordinates.
  EXPECT_TRUE(tiffs[2].job);
}

// Two pictures whose world files would share a name (a.jpg and a.jpeg both give a.jgw):
// the later is refused naming both; without --world-file both are fine.
TEST(BatchJobsTest, WorldFileNamesAreUniqueInABatch) {
  // As the expected names show, a world file's extension is the first and last letter of the
  // picture's, then "w": jpg and jpeg both give jgw, tif and tiff both give tfw. Upper case is
  // kept, so a.JPEG gives a.JGW, which counts as a different name from a.jgw.
  const std::string csv =
      "place,output\n"
      "\"1,2\",a.jpg\n"     // 2
      "\"1,2\",a.png\n"     // 3 a.pgw: its own
      "\"1,2\",a.jpeg\n"    // 4 a.jgw like line 2
      "\"1,2\",m/a.tif\n"   // 5
      "\"1,2\",m/a.tiff\n"  // 6 m/a.tfw like line 5
      "\"1,2\",a.JPEG\n";   // 7 a.JGW: another name
  const auto jobs = Read(csv, BatchLine({"--world-file"}));
  ASSERT_EQ(jobs.size(), 6u);
  for (size_t i : {0, 1, 3, 5}) EXPECT_TRUE(jobs[i].job) << jobs[i].error;
  EXPECT_EQ(jobs[2].error,
            "line 4, output \"a.jpeg\": its world file a.jgw is also the world file of line 2 "
            "(\"a.jpg\"); give one of the pictures another name");
  EXPECT_NE(jobs[4].error.find("line 6, output \"m/a.tiff\": its world file m/a.tfw"),
            std::string::npos)
      << jobs[4].error;
  EXPECT_NE(jobs[4].error.find("line 5 (\"m/a.tif\")"), std::string::npos) << jobs[4].error;

  // The same six lines without the option: the pictures' own names all differ, so nothing clashes.
  for (const BatchJob& job : Read(csv, BatchLine({}))) EXPECT_TRUE(job.job) << job.error;
}

// Without a usable header no line can be understood, so these faults are thrown for the file as a
// whole and not stored per line. Column names are compared without regard to case, which is why
// "place" and "Place" count as the same column given twice.
TEST(BatchJobsTest, HeaderProblemsStopTheBatch) {
  struct Case {
    std::string csv;
    std::vector<std::string> extra;
    const char* part;
  } cases[] = {
      {"", {}, "empty"},
      {"\n\n", {}, "empty"},
      {"place,plase\n", {}, "\"plase\""},
      {"place,zoom,Place\n", {}, "twice"},
      {"zoom\n3\n", {}, "no place column"},
      {"Sanya,3\n", {}, "\"Sanya\""},  // a file without a header
      {"\"place,zoom\n", {}, "header"},
  };
  for (const Case& c : cases) {
    try {
      // The result is dropped, because only the exception matters here.
      Read(c.csv, BatchLine(c.extra));
      ADD_FAILURE() << "accepted: " << c.csv;
    } catch (const EJobError& e) {
      EXPECT_NE(e.Message().find(c.part), std::string::npos) << e.Message();
    }
  }
  // With --place, a file without a place column is fine.
  EXPECT_EQ(Read("zoom\n3\n", BatchLine({"--place", "x"})).size(), 1u);
}

TEST(BatchJobsTest, ReadsFilesAndNamesTheOneItCannotRead) {
  test::TempDir dir;
  test::WriteAll(dir.path / "jobs.csv", "place\nA\nB\n");
  EXPECT_EQ(ReadBatchJobsFile((dir.path / "jobs.csv").string(), BatchLine()).size(), 2u);
  // The second path is the folder itself: it exists but cannot be read as a job file, so testing
  // whether the path exists would not be enough.
  for (const auto& bad : {dir.path / "missing.csv", dir.path}) {
    try {
      ReadBatchJobsFile(bad.string(), BatchLine());
      ADD_FAILURE() << "read " << bad;
    } catch (const EJobError& e) {
      EXPECT_NE(e.Message().find(bad.string()), std::string::npos) << e.Message();
    }
  }
}

TEST(BatchJobsTest, ShardsSplitTheLinesWithoutOverlap) {
  std::string csv = "place\n";
  for (int i = 0; i < 10; ++i) csv += "p" + std::to_string(i) + "\n";
  const auto jobs = Read(csv, BatchLine());
  const int32_t n = 3;
  // Counts for each job how many of the three shards claim it.
  std::vector<int> owners(jobs.size(), 0);
  for (int32_t k = 0; k < n; ++k) {
    // Shards are numbered from 0, so the loop gives 0/3, 1/3 and 2/3; an index equal to the count,
    // such as 2/2, is refused in the bad input test.
    const CommandLine cl = BatchLine({"--shard", std::to_string(k) + "/" + std::to_string(n)});
    EXPECT_EQ(cl.shard.index, k);
    for (size_t i = 0; i < jobs.size(); ++i)
      if (InShard(jobs[i].line, cl.shard)) ++owners[i];
  }
  // A count of 1 rules out both faults: 0 would be a job that no shard draws, 2 a job drawn twice.
  for (int owner : owners) EXPECT_EQ(owner, 1);
  // The first job is line 2: shard 2/3 takes lines 2, 5, 8, 11.
  std::vector<int32_t> taken;
  for (const BatchJob& j : jobs)
    if (InShard(j.line, {2, 3})) taken.push_back(j.line);
  // Membership follows the line number modulo the count, not the position in the list: 2, 5, 8 and
  // 11 each leave 2 when divided by 3. Each machine can thus pick its lines without knowing the
  // others' choice.
  EXPECT_EQ(taken, (std::vector<int32_t>{2, 5, 8, 11}));
}

TEST(ProgressTest, CountTimeLeftAndPlainLines) {
  EXPECT_EQ(FormatDuration(0), "0:00");
  // Parts of a second round up, so 6.2 shows as 7 seconds.
  EXPECT_EQ(FormatDuration(6.2), "0:07");
  EXPECT_EQ(FormatDuration(725), "12:05");
  // 3723 = 3600 + 2 x 60 + 3. The hours appear only when there are some, and the minutes then take
  // two digits.
  EXPECT_EQ(FormatDuration(3723), "1:02:03");
  // The fields are done, failed, total and seconds passed. With nothing done there is no pace to
  // reckon from, so no time left is shown; failures are left out while there are none.
  EXPECT_EQ(ProgressText({0, 0, 40, 0}), "0/40 done");
  // 10 jobs took 20 seconds, 2 each, so the 30 that remain need about 60 seconds, shown as 1:00.
  EXPECT_EQ(ProgressText({10, 2, 40, 20}), "10/40 done, 2 failed, about 1:00 left");
  EXPECT_EQ(ProgressText({40, 0, 40, 80}), "40/40 done");
  // The carriage return goes back to the start of the line and ESC [ K clears from the cursor to
  // its end, so a shorter text leaves nothing of a longer one behind.
  EXPECT_EQ(TerminalRewrite("3/4 done"), "\r3/4 done\x1b[K");
  EXPECT_EQ(JobDoneLine(3, 40, true, "out/a.png"), "[3/40] wrote out/a.png");
  EXPECT_EQ(JobDoneLine(4, 40, false, "line 5: x"), "[4/40] failed: line 5: x");
  EXPECT_EQ(SummaryLine({40, 2, 40, 65}), "40 pictures: 38 written, 2 failed in 1:05");
  // Failed jobs are included in the done count: 3 done with 1 failed means 2 written, and 5 - 3 =
  // 2 were not done.
  EXPECT_EQ(SummaryLine({3, 1, 5, 1}), "5 pictures: 2 written, 1 failed, 2 not done in 0:01");
}

TEST(ProvenanceTest, FieldsOfAJob) {
  Job job;
  job.place = "Sanya, China";
  job.zoom = 12;
  job.scale = 2;
  // The picture's size and the time are passed in and not taken from the job or the clock, which
  // makes the result repeatable. 1714564800 seconds after the start of 1970 is 2024-05-01 12:00:00
  // UTC.
  const auto fields =
      ProvenanceFields(job, "http://h/maps?q=Sanya,%20China&z=12", 3840, 2160, 1714564800);
  std::string comment = CommentText(fields);
  // The parts that end in a line break check the complete value, one field to a line. The one for
  // Software stops after the name, so a new version number does not break the test.
  for (const char* line :
       {"Place: Sanya, China\n", "Zoom: 12\n", "Map URL: http://h/maps?q=Sanya,%20China&z=12\n",
        "Size: 3840x2160\n", "Scale: 2\n", "Creation Time: 2024-05-01T12:00:00Z\n",
        "Software: orvanta "})
    EXPECT_NE(comment.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace orv::cli
