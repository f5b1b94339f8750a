#include "batch/OptionTable.h"

#include <algorithm>
#include <cctype>

#include "imaging/copy/PhotoOptions.h"
#include "imaging/encoding/OutputFormats.h"

namespace quillmere {

namespace {

using enum ValueKind;
using enum OptionGroup;

// The --max-megapixels default is written out for the texts; it must stay the engine's.
static_assert(kDefaultMaxPixels == 400'000'000);

int Number(const std::string& value) { return std::stoi(value); }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The index of a choice name (any letter case) among names.
int IndexOf(std::span<const std::string_view> names, const std::string& value) {
  const std::string lower = Lower(value);
  return static_cast<int>(std::find(names.begin(), names.end(), lower) - names.begin());
}

void SetBox(RunChoices& c, SizeRule rule, const std::string& value) {
  c.recipe.size = {.kind = SizeKind::kBox, .rule = rule, .value = Number(value)};
}

const OptionEntry kOptions[] = {
    {.longName = "dest",
     .shortName = 'd',
     .valueName = "DIR",
     .kind = kFolder,
     .help = "destination folder (required)",
     .description = "The folder the copies are written to; it must exist and be writable (otherwise the run "
                    "does not start and says which). A folder search never enters it, so copies of an earlier run are "
                    "not copied again. Another run into the same folder is waited for.",
     .group = kWhere,
     .required = true,
     .apply = [](RunChoices& c, const std::string& v) { c.destination = v; }},
    {.longName = "files-from",
     .valueName = "FILE",
     .kind = kFile,
     .help = "also copy the paths listed in FILE, one a line (- reads standard input)",
     .description = "Reads more paths from FILE, one a line, and adds them after the PATH arguments; with - the "
                    "list is read from standard input. Each line is a path as it stands (spaces included); empty "
                    "lines are skipped. A listed path that does not exist is a usage error, as it is on the "
                    "command line. With this option PATH may be left out.",
     .group = kWhere},
    {.longName = "null",
     .shortName = '0',
     .help = "the --files-from list is separated by NUL characters (find -print0)",
     .description = "The list read by --files-from is separated by NUL characters instead of newlines, as "
                    "find -print0 writes it, so that paths may hold any character but NUL.",
     .group = kWhere,
     .needs = "files-from"},
    {.longName = "recursive",
     .shortName = 'r',
     .help = "include sub-folders of folders",
     .description = "Searches the sub-folders of each folder given, at any depth. Names that begin with \".\" "
                    "are skipped, and a folder reached again through a link is not searched twice.",
     .group = kWhere},

    {.longName = "size",
     .shortName = 's',
     .kind = kChoice,
     .choices = kScaleNames,
     .defaultValue = "quarter",
     .help = "decoder scale (default {default})",
     .description = "Decodes each photo at full, half, quarter or eighth size with the decoder's own DCT "
                    "scaling: the quickest way to a smaller copy. Default: {default}.",
     .group = kSize,
     .excludes = "largest width height percent",
     .apply = [](RunChoices& c, const std::string& v) { c.recipe.size = {.kind = SizeKind::kScale, .scale = IndexOf(kScaleNames, v)}; }},
    {.longName = "largest",
     .valueName = "N",
     .kind = kInt,
     .range = kPixelSizeRange,
     .help = "largest side, N pixels ({range})",
     .description = "Resizes each photo so that its longer side is N pixels ({range}), keeping its shape, by "
                    "area-averaging resampling.",
     .group = kSize,
     .excludes = "width height percent",
     .apply = [](RunChoices& c, const std::string& v) { SetBox(c, kLargest, v); }},
    {.longName = "width",
     .valueName = "N",
     .kind = kInt,
     .range = kPixelSizeRange,
     .help = "width, N pixels ({range})",
     .description = "Resizes each photo to N pixels wide ({range}), keeping its shape.",
     .group = kSize,
     .excludes = "height percent",
     .apply = [](RunChoices& c, const std::string& v) { SetBox(c, kWidth, v); }},
    {.longName = "height",
     .valueName = "N",
     .kind = kInt,
     .range = kPixelSizeRange,
     .help = "height, N pixels ({range})",
     .description = "Resizes each photo to N pixels high ({range}), keeping its shape.",
     .group = kSize,
     .excludes = "percent",
     .apply = [](RunChoices& c, const std::string& v) { SetBox(c, kHeight, v); }},
    {.longName = "percent",
     .valueName = "P",
     .kind = kInt,
     .range = kPercentRange,
     .help = "P percent of each side ({range})",
     .description = "Resizes each side of each photo to P percent ({range}).",
     .group = kSize,
     .apply = [](RunChoices& c, const std::string& v) { c.recipe.size = {.kind = SizeKind::kPercent, .value = Number(v)}; }},
    {.longName = "fast-copy",
     .help = "copy the bytes unchanged, no re-encoding",
     .description = "Copies each file's bytes unchanged: no size, quality, comment or photo choice applies.",
     .group = kSize,
     .excludes = "size largest width height percent quality comment no-rotate keep-metadata shrink-only",
     .apply = [](RunChoices& c, const std::string&) { c.recipe.fastCopy = true; }},
    {.longName = "buffer",
     .valueName = "KB",
     .kind = kInt,
     .range = kBufferKbRange,
     .defaultValue = "32",
     .help = "fast-copy buffer, {range} (default {default})",
     .description = "The buffer a fast copy reads and writes with, in KB ({range}). Default: {default}.",
     .group = kSize,
     .needs = "fast-copy",
     .apply = [](RunChoices& c, const std::string& v) { c.recipe.bufferBytes = static_cast<std::size_t>(Number(v)) * 1024; }},

    {.longName = "no-rotate",
     .help = "keep the pixels as stored (default: turn each photo upright as its EXIF orientation says; "
             "sizes apply to the upright photo)",
     .description = "Keeps the pixels as they are stored. Without it each photo is turned upright as its EXIF "
                    "orientation says, and sizes apply to the upright photo.",
     .group = kPhotos,
     .apply = [](RunChoices& c, const std::string&) { c.recipe.photo.turnUpright = false; }},
    {.longName = "keep-metadata",
     .help = "keep the camera's data (EXIF: date, camera, GPS; XMP; IPTC), made upright and without the EXIF "
             "thumbnail (default: none kept)",
     .description = "Keeps the camera's data: EXIF (date, camera, GPS position; its orientation made upright, "
                    "its thumbnail left out), XMP and IPTC. Without it none is kept.",
     .group = kPhotos,
     .apply = [](RunChoices& c, const std::string&) { c.recipe.photo.metadata = MetadataMode::kAll; }},
    {.longName = "keep-date",
     .help = "give each copy its source's modification time",
     .description = "Gives each copy its source's modification and access times (fast copies too).",
     .group = kPhotos,
     .apply = [](RunChoices& c, const std::string&) { c.recipe.photo.keepDate = true; }},
    {.longName = "shrink-only",
     .help = "a user size never makes a photo larger than it is",
     .description = "A size set by --largest, --width, --height or --percent never makes a photo larger than "
                    "it is; such a photo is copied at its own size.",
     .group = kPhotos,
     .apply = [](RunChoices& c, const std::string&) { c.recipe.photo.shrinkOnly = true; }},

    {.longName = "quality",
     .shortName = 'q',
     .valueName = "Q",
     .kind = kInt,
     .range = kQualityRange,
     .defaultValue = "80",
     .help = "JPEG quality, {range} (default {default})",
     .description = "The JPEG quality of each copy, {range}. Default: {default}.",
     .group = kOutput,
     .apply = [](RunChoices& c, const std::string& v) { c.recipe.output.quality = Number(v); }},
    {.longName = "format",
     .valueName = "FORMAT",
     .kind = kChoice,
     .choices = FormatNames(),
     .defaultValue = "jpeg",
     .help = "save copies as {choices} (default {default})",
     .description = "The format each re-encoded copy is saved in: {choices}. A copy's name gets the format's "
                    "extension (.jpg, .webp, .avif). Default: {default}.",
     .group = kOutput,
     .apply = [](RunChoices& c, const std::string& v) { c.recipe.output.format = OutputFormatNamed(v)->id; }},
    {.longName = "comment",
     .valueName = "TEXT",
     .kind = kText,
     .help = "write TEXT as a JPEG comment into every re-encoded file",
     .description = "Writes TEXT as a JPEG comment into every re-encoded copy (at most 65533 bytes).",
     .group = kOutput,
     .apply = [](RunChoices& c, const std::string& v) {
       c.recipe.output.comment = v;
       c.addComments = true;
     }},
    {.longName = "prefix",
     .valueName = "TEXT",
     .kind = kText,
     .help = "put TEXT in front of each output name",
     .description = "Puts TEXT in front of each output name: web- makes IMG_0001.jpg web-IMG_0001.jpg.",
     .group = kOutput,
     .excludes = "postfix",
     .apply = [](RunChoices& c, const std::string& v) {
       c.naming = kPrefix;
       c.addedText = v;
     }},
    {.longName = "postfix",
     .valueName = "TEXT",
     .kind = kText,
     .help = "put TEXT before the first \".\" of each output name",
     .description = "Puts TEXT before the first \".\" of each output name (at its end when it has none): _small "
                    "makes IMG_0001.jpg IMG_0001_small.jpg.",
     .group = kOutput,
     .apply = [](RunChoices& c, const std::string& v) {
       c.naming = kPostfix;
       c.addedText = v;
     }},
    {.longName = "backup",
     .help = "keep an existing destination file as .BAK (default: replace it)",
     .description = "Keeps a file already at a copy's name under the same name with the extension .BAK "
                    "(replacing an older .BAK, which --dry-run and --verbose tell; in a run that replaces photos in "
                    "their own folders an older .BAK is kept and the new one numbered). The old file is moved only "
                    "once its copy is whole on the disk. Without it the file is replaced.",
     .group = kOutput,
     .apply = [](RunChoices& c, const std::string&) { c.overwrite = false; }},

    {.longName = "replace-originals",
     .help = "let copies replace their own sources, or other photos in the sources' folders (the destination "
             "is their folder); without it such a run does not start",
     .description = "Lets copies replace their own sources, which happens when the destination is the sources' "
                    "folder and no text is added to the names, or other photos there (IMG_0001.heic's copy "
                    "IMG_0001.jpg would replace the IMG_0001.jpg beside it). Without it such a run writes nothing "
                    "and ends with status 2, naming the first of those photos.",
     .group = kSafety,
     .apply = [](RunChoices& c, const std::string&) { c.replaceOriginals = true; }},
    {.longName = "keep-going",
     .help = "report a file that fails and go on with the others",
     .description = "Reports a file that fails and goes on with the others; the run still ends with status 1. "
                    "Without it the first failure ends the run (files already written stay).",
     .group = kSafety,
     .apply = [](RunChoices& c, const std::string&) { c.keepGoing = true; }},
    {.longName = "max-megapixels",
     .valueName = "N",
     .kind = kInt,
     .range = kMaxMegapixelsRange,
     .defaultValue = "400",
     .help = "refuse pictures larger than N megapixels (default {default})",
     .description = "Refuses pictures larger than N megapixels before decoding them, so that a damaged or "
                    "forged file cannot take the machine's memory. Default: {default}.",
     .group = kSafety,
     .apply = [](RunChoices& c, const std::string& v) { c.recipe.photo.maxPixels = Number(v) * 1000000LL; }},
    {.longName = "dry-run",
     .shortName = 'n',
     .help = "list every copy a run would write, and what it would replace, keep or rename; write nothing",
     .description = "Lists every copy the run would write, as source -> destination, saying which would "
                    "replace an existing file, keep it as .BAK or be renamed, and writes nothing: no copy, no "
                    "backup, no temporary file. The names are planned exactly as a run plans them.",
     .group = kSafety},

    {.longName = "jobs",
     .shortName = 'j',
     .valueName = "N",
     .kind = kInt,
     .range = kJobsRange,
     .help = "copy N files at once (default: the cores this process may use; 1 copies one after another "
             "on one thread); the copies are the same",
     .description = "Copies N files at once ({range}). Default: the cores this process may use. With 2 or "
                    "more, a large photo may also take a helper thread: it is encoded while it is decoded, and "
                    "a large progressive JPEG is read on two threads. 1 keeps the whole run on one thread. The "
                    "copies are the same bytes whatever N is.",
     .group = kOther,
     .apply = [](RunChoices& c, const std::string& v) { c.jobs = Number(v); }},
    {.longName = "verbose",
     .shortName = 'v',
     .help = "one line per file written: source -> destination, sizes, renamed or backed up",
     .description = "Writes one line per file to standard output as it is written: source -> destination, "
                    "the sizes before and after, and whether it was renamed or an older file was kept as .BAK.",
     .group = kOther},
    {.longName = "quiet",
     .help = "no progress bar",
     .description = "Shows no progress bar. The bar is only ever drawn on a terminal, on standard error.",
     .group = kOther},
    {.longName = "help",
     .shortName = 'h',
     .help = "show this text",
     .description = "Shows the options and exits.",
     .group = kOther},
    {.longName = "version",
     .help = "show the version",
     .description = "Shows the version and exits.",
     .group = kOther},
};

constexpr GroupEntry kGroups[] = {
    {kWhere, "Where", ""},
    {kSize, "Size (one of)", ""},
    {kPhotos, "Photos",
     "Photos with a colour profile other than sRGB (Adobe RGB, Display P3, ...) are always converted to sRGB."},
    {kOutput, "Output",
     "A name an earlier file of the same run has taken gets a number: IMG_0001.jpg, then IMG_0001\u00a0(2).jpg "
     "(the same for .BAK names). The added text may not contain \"/\"."},
    {kSafety, "Safety", ""},
    {kOther, "Other", ""},
};

constexpr ExitStatusEntry kExitStatuses[] = {
    {0, "done"},
    {1, "a file failed or was not tried, a path could not be listed, or nothing to copy"},
    {2, "usage error (also: a path that does not exist, a destination that is missing, a file, closed or "
        "read-only, or copies that would replace photos in their own folders)"},
    {130, "stopped by Ctrl-C"},
    {143, "stopped by SIGTERM"},
    {129, "stopped by SIGHUP"},
};

}  // namespace

std::span<const OptionEntry> OptionTable() { return kOptions; }
std::span<const GroupEntry> OptionGroups() { return kGroups; }
std::span<const ExitStatusEntry> ExitStatuses() { return kExitStatuses; }

std::span<const std::string_view> FormatNames() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> all;
    for (const OutputFormat& format : OutputFormats()) all.push_back(format.choice);
    return all;
  }();
  return names;
}

RunChoices DefaultChoices() {
  RunChoices choices;
  for (const OptionEntry& option : kOptions)
    if (option.apply && !option.defaultValue.empty()) option.apply(choices, std::string(option.defaultValue));
  return choices;
}

const OptionEntry* FindOption(std::string_view longName) {
  for (const OptionEntry& option : kOptions)
    if (option.longName == longName) return &option;
  return nullptr;
}

std::vector<std::string_view> SplitNames(std::string_view names) {
  std::vector<std::string_view> split;
  while (!names.empty()) {
    const std::size_t space = names.find(' ');
    if (space != 0) split.push_back(names.substr(0, space));
    if (space == std::string_view::npos) break;
    names.remove_prefix(space + 1);
  }
  return split;
}

std::string ValueText(const OptionEntry& option) {
  if (option.kind != kChoice) return std::string(option.valueName);
  std::string text;
  for (std::string_view choice : option.choices) text += (text.empty() ? "" : "|") + std::string(choice);
  return text;
}

std::string ExpandOptionText(const OptionEntry& option, std::string_view text) {
  std::string expanded;
  while (!text.empty()) {
    const std::size_t open = text.find('{');
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) break;
    expanded += text.substr(0, open);
    const std::string_view field = text.substr(open + 1, close - open - 1);
    if (field == "range")
      expanded += std::to_string(option.range.min) + "-" + std::to_string(option.range.max);
    else if (field == "default")
      expanded += option.defaultValue;
    else if (field == "choices")
      expanded += ValueText(option);
    else
      expanded += text.substr(open, close - open + 1);
    text.remove_prefix(close + 1);
  }
  return expanded + std::string(text);
}

}  // namespace quillmere
