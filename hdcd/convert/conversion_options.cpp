/*
 * Parses the conversion command line into HdcdOptions. Each word is tried in turn as an on/off
 * flag, then as a tag option that takes the following word as its value. A word that is neither is
 * refused if it starts with "--" or would be a third file name; otherwise it is kept as the input
 * or the output. The two lookup helpers return the field to fill, so the loop only writes through
 * a pointer. The exit code starts at 1 and drops to 0 only once exactly two file names were seen.
 */
#include "hdcd/convert/conversion_options.h"

#include <cstdio>
#include <cstring>

#include "hdcd/cli/usage.h"

namespace tq::hdcd {

namespace {

// The slot a tag option fills, or null when the word is no tag option.
const char** tag_slot(TagSet* t, const char* word) {
    // Aliases share a slot: --album-artist and --albumartist both fill album_artist, and --date
    // and --year both fill date. Whichever of them comes last on the command line wins.
    const struct {
        const char* option;
        const char** slot;
    } table[] = {
        {"--title", &t->title},         {"--artist", &t->artist},        {"--album", &t->album},
        {"--album-artist", &t->album_artist}, {"--albumartist", &t->album_artist}, {"--genre", &t->genre},
        {"--date", &t->date},           {"--year", &t->date},            {"--track", &t->track},
        {"--tracktotal", &t->track_total}, {"--disc", &t->disc},         {"--disctotal", &t->disc_total},
        {"--comment", &t->comment},     {"--composer", &t->composer},    {"--copyright", &t->copyright},
    };
    for (const auto& entry : table) {
        if (std::strcmp(word, entry.option) == 0) return entry.slot;
    }
    return nullptr;
}

// Returns the flag's int field so the caller sets it to 1. Repeating a flag has no further effect.
int* flag_slot(HdcdOptions* o, const char* word) {
    if (std::strcmp(word, "--eac") == 0) return &o->eac;
    if (std::strcmp(word, "--quiet") == 0) return &o->quiet;
    if (std::strcmp(word, "--overwrite") == 0) return &o->overwrite;
    if (std::strcmp(word, "--preserve-hdcd") == 0) return &o->preserve;
    return nullptr;
}

}  // namespace

int parse_conversion_options(int argc, char** argv, HdcdOptions* o, int* exit_code) {
    *o = HdcdOptions{};
    // Holds at most the input and the output. A third name is refused before anything is written
    // here, so the array never overflows.
    const char* positionals[2] = {nullptr, nullptr};
    int positional_count = 0;
    *exit_code = 1;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // Flags are matched before tag options. The word after a tag option is consumed as its
        // value even when it looks like a flag: "--title --quiet" sets the title to "--quiet" and
        // leaves quiet off.
        if (int* flag = flag_slot(o, word)) {
            *flag = 1;
        } else if (const char** slot = tag_slot(&o->tags, word)) {
            // A tag option as the last word has no value, so parsing stops with an error line and
            // the exit code stays 1.
            if (i + 1 >= argc) {
                std::fprintf(stderr, "Missing value for %s\n", word);
                return 0;
            }
            *slot = argv[++i];
        } else if (std::strncmp(word, "--", 2) == 0) {
            std::fprintf(stderr, "Unexpected argument: %s\n", word);
            return 0;
        } else if (positional_count == 2) {
            std::fprintf(stderr, "Unexpected positional argument: %s\n", word);
            return 0;
        } else {
            positionals[positional_count++] = word;
        }
    }
    // Fewer than two file names prints the usage instead of an error line; the exit code is still
    // 1.
    if (positional_count != 2) {
        print_usage();
        return 0;
    }
    o->input = positionals[0];
    o->output = positionals[1];
    // Applied after the loop, so --eac implies quiet and overwrite wherever it stands among the
    // words.
    if (o->eac) {
        o->quiet = 1;
        o->overwrite = 1;
    }
    *exit_code = 0;
    return 1;
}

}  // namespace tq::hdcd
