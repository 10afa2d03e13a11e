// The three benchmark corpora, generated deterministically so every run measures the same bytes.
#pragma once

#include <string>

namespace arkivo::bench {

// Real documentation pages: the HTML manual Debian installs with valgrind (>= 1 MiB), or the
// mixed corpus below where that manual is missing. HtmlCorpusSource() says which.
const std::string& HtmlCorpus();
const char* HtmlCorpusSource();
// Generated documentation pages: HTML with Chinese and English prose, item codes, image links.
const std::string& MixedCorpus();
// Rows of a catalogue table in fixed-width binary form: integers, dates, padded names (1 MiB).
const std::string& BinaryCorpus();
// Uniformly random bytes (1 MiB).
const std::string& RandomCorpus();

}  // namespace arkivo::bench
