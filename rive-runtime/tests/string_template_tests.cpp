// String templates: the number format table, the parsed segments of the
// template cases, expansion with named, indexed and automatic arguments,
// delimiters, escapes, and the import of arguments under their converter.
#include "rive/data_bind/converters/string_template.hpp"
#include "rivwriter/riv_writer.hpp"
#include "test_support.hpp"
#include <cmath>
#include <limits>

namespace {
// Checks string templates from the smallest piece up: number specs are parsed and formatted alone,
// template texts are split into literal, named, indexed and automatic segments, and a converter
// then fills the segments from its arguments. Parsed segments are compared as one line of text
// made by describe(). Template builds a converter in memory and keeps its arguments alive, while
// the last test imports one from written bytes and clones it.
TEST(TemplateNumbers, TheFormatTable) {
  struct Case {
    float value;
    const char* spec;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // Halves round away from zero under d, so 2.5 gives 3 and -2.5 gives -3. A negative number under
  // u becomes 0, and 1e19 under d is held at 9000000000000000000. Width counts the separators:
  // 1,234 takes five of eight places, which leaves three spaces. In the plain form a value too
  // small to show loses its sign too, so -0.0000001 gives 0.
  const Case cases[] = {
      {3.14159f, ".2f", "3.14"},
      {3.14159f, "%.2f", "3.14"},
      {3.14159f, "08.3f", "0003.142"},
      {3.14159f, "-8.1f", "3.1     "},
      {2.5f, "d", "3"},
      {-2.5f, "d", "-3"},
      {255, "x", "ff"},
      {255, "#x", "0xff"},
      {255, "X", "FF"},
      {-5, "u", "0"},
      {1234, ",8d", "   1,234"},
      {1234, "-,8d", "1,234   "},
      {1234567, ",d", "1,234,567"},
      {1e19f, "d", "9000000000000000000"},
      {NAN, "d", "nan"},
      {-inf, ".2f", "-inf"},
      {inf, "", "inf"},
      {7, "", "7"},
      {0.1f, "", "0.1"},
      {-0.0f, "", "0"},
      {1.5f, "", "1.5"},
      {100, "", "100"},
      {-0.0000001f, "", "0"},
      {0.0000004f, "", "0"},
      {1234567.5f, ",.2f", "1,234,567.50"},
      {-1234, ",d", "-1,234"},
      {123, "+,d", "+123"},
      {3.14159f, "+08.3f", "+003.142"},
      {5, "5d", "    5"},
      // Rejected specs give the plain form.
      {2.5f, "%", "2.5"},
      {2.5f, "q", "2.5"},
      {2.5f, "5", "2.5"},
      {2.5f, "123d", "2.5"},
      {2.5f, "5.123f", "2.5"},
      {2.5f, "#d", "2.5"},
      {2.5f, ",0d", "2.5"},
      {2.5f, ",x", "2.5"},
      {2.5f, ",e", "2.5"},
      {2.5f, "ld", "2.5"},
      {2.5f, "5.2fx", "2.5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rive::formatTemplateNumber(c.value, c.spec), c.text) << c.spec << " " << c.value;
  rive::NumberFormatSpec spec;
  // Five flags, then width, precision and conversion. The 0 is followed by #, so it has to be
  // taken as the zero-fill flag and not as the start of a width.
  ASSERT_TRUE(rive::parseNumberFormatSpec("-+ 0#12.7g", spec));
  EXPECT_TRUE(spec.leftJustify && spec.plus && spec.space && spec.zeroFill && spec.alternate && !spec.grouping);
  EXPECT_EQ(spec.width, 12);
  EXPECT_EQ(spec.precision, 7);
  EXPECT_EQ(spec.conversion, 'g');
  // The same spec object is filled again, so the precision of 7 from the parse before must be
  // replaced by 0.
  ASSERT_TRUE(rive::parseNumberFormatSpec(".f", spec));
  EXPECT_EQ(spec.precision, 0) << "a point without digits";
}

// An empty literal would show as a pair of quotes, so an empty result means that there are no
// segments at all.
std::string describe(const std::vector<rive::TemplateSegment>& segments) {
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += " | ";
    switch (s.kind) {
      case rive::TemplateSegment::literal:
        out += "'" + s.text + "'";
        break;
      case rive::TemplateSegment::named:
        out += "name " + s.name;
        break;
      case rive::TemplateSegment::indexed:
        out += "index " + std::to_string(s.index);
        break;
      case rive::TemplateSegment::automatic:
        // The parser numbers empty placeholders itself, from 0 in order of appearance, so two of
        // them show as auto 0 and auto 1.
        out += "auto " + std::to_string(s.index);
        break;
    }
    if (!s.spec.empty()) out += " :" + s.spec;
  }
  return out;
}

TEST(StringTemplates, TemplatesParseIntoTheirSegments) {
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    const char* segments;
  };
  // One backslash before the start delimiter keeps the placeholder as text; two give a literal
  // backslash and a live placeholder. Each is doubled once more here by C++ escaping. Text that
  // forms no placeholder, such as an unclosed one or a name with a space, stays in the literal
  // with its delimiters. An index keeps its first nine digits: 12345678901 becomes 123456789.
  const Case cases[] = {
      {"Hello ${name}!", "${", "}", "'Hello ' | name name | '!'"},
      {"${} and ${}", "${", "}", "auto 0 | ' and ' | auto 1"},
      {"${1:%.2f}", "${", "}", "index 1 :%.2f"},
      {"${total:,d} units", "${", "}", "name total :,d | ' units'"},
      {"Cost \\${x}", "${", "}", "'Cost ${x}'"},
      {"${name", "${", "}", "'${name'"},
      {"${a b}", "${", "}", "'${a b}'"},
      {"\\\\${x}", "${", "}", "'\\' | name x"},
      {"${12345678901}", "${", "}", "index 123456789"},
      {"{{a}}", "{{", "}}", "name a"},
      {"${a}", "ab", "}", "'${a}'"},
      {"${a}", "$_", "}", "'${a}'"},
      {"${a}", "\\", "}", "'${a}'"},
      {"${a}", "$$$$$", "}", "'${a}'"},
      {"", "${", "}", ""},
  };
  for (const Case& c : cases) {
    std::vector<rive::TemplateSegment> segments;
    rive::parseStringTemplate(c.text, c.start, c.end, segments);
    EXPECT_EQ(describe(segments), c.segments) << c.text << " with " << c.start << " " << c.end;
  }
}

// A converter with arguments, as the file would give them.
struct Template {
  rive::DataConverterStringTemplate converter;
  // Owns the arguments that the converter is given as raw pointers. Each is allocated separately,
  // so its address holds when it is moved in here and when the vector grows.
  std::vector<std::unique_ptr<rive::StringTemplateArgument>> arguments;
  void string(const std::string& name, const std::string& value) {
    auto a = std::make_unique<rive::StringTemplateArgumentString>();
    a->name(name);
    a->text(value);
    converter.addArgument(a.get());
    arguments.push_back(std::move(a));
  }
  void number(const std::string& name, float value) {
    auto a = std::make_unique<rive::StringTemplateArgumentNumber>();
    a->name(name);
    a->number(value);
    converter.addArgument(a.get());
    arguments.push_back(std::move(a));
  }
  // Expands with the arguments and delimiters the converter has at this moment, so results depend
  // on the calls made before.
  std::string run(const std::string& text) { return converter.convertText(&text); }
};

TEST(StringTemplates, ExpansionFindsArgumentsByNameIndexAndOrder) {
  Template t;
  EXPECT_EQ(t.run(""), "");
  EXPECT_EQ(t.run("plain"), "plain");
  EXPECT_EQ(t.run("${name}"), "") << "no argument of that name";
  t.string("name", "World");
  t.string("name", "Other");
  t.number("pi", 3.14159f);
  EXPECT_EQ(t.run("Hello ${name}!"), "Hello World!") << "the first of a name wins";
  EXPECT_EQ(t.run("${pi:.2f}"), "3.14");
  EXPECT_EQ(t.run("${pi}"), "3.14159");
  EXPECT_EQ(t.run("${name:.2f}"), "World") << "a string ignores its spec";
  // Three arguments have the indexes 0 to 2; an index past them expands to nothing.
  EXPECT_EQ(t.run("${3}"), "");
  EXPECT_EQ(t.run("${0}${0}"), "WorldWorld");
  // A named placeholder does not advance the automatic count: the first empty one takes argument
  // 0, World, and the second takes argument 1, Other.
  EXPECT_EQ(t.run("${}${name}${}"), "WorldWorldOther");
  EXPECT_EQ(t.run("\\\\${name}"), "\\World");
  EXPECT_EQ(t.converter.convertText(nullptr), "") << "a value that is not a string";
  // A new end delimiter re-parses the same template.
  EXPECT_EQ(t.run("${name]"), "${name]");
  t.converter.endDelimiter("]");
  EXPECT_EQ(t.run("${name]"), "World");
}

TEST(StringTemplates, ArgumentsImportUnderTheirConverterAndCloneWithIt) {
  // An argument joins the converter read before it, so the order of objects matters. The orphan is
  // written ahead of the converter, object 177, and is refused; who and n come after it and are
  // accepted.
  rivwriter::Writer w;
  w.object(23)
      .end()
      .object(157)
      .stringProp(481, "orphan")
      .stringProp(482, "x")
      .end()
      .object(177)
      .end()
      .object(157)
      .stringProp(481, "who")
      .stringProp(482, "you")
      .end()
      .object(176)
      .stringProp(481, "n")
      .doubleProp(483, 1234.0f)
      .end()
      .object(1)
      .stringProp(4, "board")
      .end();
  auto outcome = rivetest::importBytes(w.bytes());
  // A refused object does not fail the import: the file is still returned, and the refusal is
  // found in the captured stderr text.
  ASSERT_TRUE(outcome.file) << outcome.errors;
  EXPECT_NE(outcome.errors.find("Failed to import object of type 157"), std::string::npos) << "no converter yet";
  ASSERT_EQ(outcome.file->dataConverters().size(), 1u);
  auto* converter = static_cast<rive::DataConverterStringTemplate*>(outcome.file->dataConverters()[0]);
  ASSERT_EQ(converter->arguments().size(), 2u);
  const std::string text = "${who}: ${n:,d}";
  EXPECT_EQ(converter->convertText(&text), "you: 1,234");
  std::unique_ptr<rive::DataConverterStringTemplate> clone(
      static_cast<rive::DataConverterStringTemplate*>(converter->clone()));
  ASSERT_EQ(clone->arguments().size(), 2u);
  // The copied argument must point back at the clone; a plain copy of the pointer would still name
  // the source converter.
  EXPECT_EQ(clone->arguments()[0]->converter(), clone.get());
  EXPECT_EQ(clone->convertText(&text), "you: 1,234");
}
}  // namespace
