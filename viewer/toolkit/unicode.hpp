#pragma once
// The Unicode tables the viewer needs, generated from the Unicode character database (14.0), with their look-ups:
// simple lower-casing and the cased and case-ignorable letters (for filtering by name), and the nonspacing marks
// (for placing accents over the letter before them).

namespace viewer {

struct CodeRange {
    char32_t first;
    char32_t last;  // inclusive
};

// The code point lower-cased by its one-to-one mapping, for the letters of Basic Latin, Latin-1, Latin Extended (A to
// D and Additional), Greek (with Greek Extended) and Cyrillic (with its Supplement and Extended-B); any other code
// point as it is.
char32_t simple_lower(char32_t c);
// Whether `c` is a cased letter, or case-ignorable (marks, apostrophes), in the ranges simple_lower covers.
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// Nonspacing and enclosing marks (general categories Mn and Me, Unicode 14) up to kLastGlyph: a combining accent, a
// Hebrew point, an Arabic vowel sign. They belong over (or under) the letter before them, taking no room of their
// own.
bool is_nonspacing_mark(char32_t c);

}  // namespace viewer
