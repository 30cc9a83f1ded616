#include "entries.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>

#include "../fakes.h"
#include "extract/config_page.h"
#include "extract/extraction.h"
#include "extract/listing_stream.h"
#include "model/contact_log.h"
#include "model/table_journal.h"
#include "net/encoding.h"
#include "net/presence.h"
#include "net/url.h"
#include "net/web_request.h"
#include "text/byte_text.h"
#include "text/dates.h"

namespace varlen::fuzz {
namespace {

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "check failed: %s\n", what);
  std::abort();
}

// Splits the input at the first byte 0xFF (or not at all) into two parts.
std::pair<std::string_view, std::string_view> Halves(std::string_view data) {
  const size_t cut = data.find('\xFF');
  if (cut == std::string_view::npos) return {data, {}};
  return {data.substr(0, cut), data.substr(cut + 1)};
}

class FixedPage final : public ConfigPagePort, public HttpPort {
 public:
  explicit FixedPage(std::string_view bytes) : bytes_(bytes) {}
  Bytes FetchStartupPage(std::string_view) override { return Bytes(bytes_); }
  BodyEnd HttpGetInto(std::string_view, BodySink& sink) override {
    if (!bytes_.empty() && !sink.Receive(bytes_)) return BodyEnd::Refused;
    return BodyEnd::Complete;
  }

 private:
  std::string_view bytes_;
};

void ConfigPage(std::string_view data) {
  FixedPage page(data);
  const ConfigPageResult result = LoadConfigPage(page, "http://127.0.0.1/");
  Check(result.page.size() <= data.size(), "page longer than its bytes");
  Check(!result.updateAnnounced || ContainsText(result.page, "kkkkkk"), "update without its marker");
  const Text listing = FetchListingUrl(page, "http://127.0.0.1/");
  Check(listing.size() <= data.size(), "listing address longer than the page");
}

void ListingLines(std::string_view data) {
  const std::vector<Text> lines = SplitListingLines(BytesToText(data));
  size_t total = 0;
  for (const Text& line : lines) {
    total += line.size();
    for (const Text& field : SplitListingFields(line)) {
      Check(field.size() <= line.size(), "field longer than its line");
      IsOnOrAfterFromDate(ParseDate(field), MinDate);
    }
  }
  Check(total <= data.size(), "lines longer than the listing");

  // The listing read as it arrives, cut at a few places the input picks,
  // hands out exactly the whole body's entries but the last, once accepted.
  // (An input past the per-line bound may hold a line the stream skips.)
  if (data.size() > kMaxListingLineBytes) return;
  const bool accepted = lines.size() >= 2 && FindText(lines[0], "<p>") > 0;
  for (size_t step : {size_t{1}, size_t{7}, data.empty() ? size_t{1} : 1 + static_cast<unsigned char>(data[0])}) {
    ListingStream stream;
    std::vector<Text> handed;
    std::string_view entry;
    ListingFields fields;
    for (size_t at = 0; at < data.size(); at += step) {
      stream.Feed(data.substr(at, step));
      while (stream.Next(entry, fields)) {
        handed.emplace_back(entry);
        std::vector<Text> expected = SplitListingFields(handed.back());
        Check(fields.count == std::min<size_t>(expected.size(), 4), "streamed field count differs");
        for (int f = 0; f < fields.count; ++f)
          Check(fields.Field(entry, f) == expected[static_cast<size_t>(f)], "streamed field differs");
      }
    }
    Check(accepted == (stream.Verdict() == ListingVerdict::Accepted), "streamed listing test differs");
    if (!accepted) {
      Check(handed.empty(), "entries of a listing not accepted");
      continue;
    }
    Check(handed == std::vector<Text>(lines.begin(), lines.end() - 1), "streamed entries differ");
  }
}

void ShopPage(std::string_view data) {
  const Text page = BytesToText(data);
  IsShopPageUsable(page, false);
  IsShopPageUsable(page, true);
  for (auto [from, to] : {std::pair{"掌柜：", "</a><br>"},
                          std::pair{"/tbwmdd.1.044#引号>", "<i id="},
                          std::pair{"<span class=#引号id-time#引号>", "</span>"},
                          std::pair{"href=#引号//shop", "#引号 target=#引号_blank#引号"}})
    Check(TextBetween(page, from, to).size() <= page.size(), "cell longer than the page");
  ContainsText(page, "该店铺已签署消费者保障协议");
}

void PresenceAnswer(std::string_view data) {
  IsOnlineAnswer(data);
  const Text url = PresenceUrl(BytesToText(data), "127.0.0.1:1");
  Check(url.find_first_of(" \r\n") == Text::npos, "presence address with a blank");
}

void CookiesAndHeaders(std::string_view data) {
  auto [headers, extra] = Halves(data);
  Text stored = CookiesFromHeaders(headers);
  Text incoming = CookiesFromHeaders(extra);
  MergeCookies(stored, incoming);
  RemoveDuplicateItems(headers, "; ");
  for (const Text& item : SplitItems(headers, ";")) CookieName(item);
  AgentFromHeaders(extra);
  const Text built = BuildRequestHeaders(extra, headers, stored);
  (void)built;
}

void Dates(std::string_view data) {
  const DateTime d = ParseDate(data);
  IsOnOrAfterFromDate(d, d);
  Check(IsOnOrAfterFromDate(d, MinDate) || d < MinDate, "date before the earliest date");
}

void Urls(std::string_view data) {
  UrlHost(data, false);
  UrlHost(data, true);
  UrlPort(data);
  UrlPath(data);
}

void GbkText(std::string_view data) {
  auto [text, pattern] = Halves(data);
  const int at = FindText(text, pattern);
  Check(at == -1 || (at >= 1 && static_cast<size_t>(at) <= text.size() + 1), "position outside the text");
  FindText(text, pattern, 2, true);
  Check(TrimBlanks(text).size() <= text.size(), "trim grew the text");
  TextBetween(text, pattern, pattern);
  CollectBetween(text, pattern.empty() ? "\r\n" : pattern, "\r\n");
  BytesToText(text);
  Check(LowerAscii(text).size() == text.size(), "lower case changed the length");
  FullWidthToAscii(text);
  ReplaceQuoteToken(text);
}

void Encodings(std::string_view data) {
  const std::u16string wide = TextToWide(data, 936);
  WideToText(wide, 936);
  WideToText(wide, 65001);
  GbkToUtf8(data);
  UrlEncode(data, true, true);
  UrlEncode(data, false, false);
  Check(TextByteLength(data) <= static_cast<int>(data.size()), "byte length beyond the text");
}

// The contact log's index answers as the plain scan does: the same log and
// names, looked up with the index forced on (in one block and in pieces) and
// off.
void ContactLogIndex(std::string_view data) {
  auto [log, names] = Halves(data);
  testing_support::FakeFiles indexedFiles, piecedFiles, plainFiles;
  indexedFiles.files[std::string(ContactLogFile)] = std::string(log);
  piecedFiles.files[std::string(ContactLogFile)] = std::string(log);
  plainFiles.files[std::string(ContactLogFile)] = std::string(log);
  ContactLogLookup always, pieces, never;
  always.indexFrom = pieces.indexFrom = never.indexFrom = 0;
  pieces.indexMaxBytes = std::max<size_t>(log.size(), 64);  // about a quarter of one block
  never.useIndex = false;
  ContactLog indexed(indexedFiles, ContactLogFile, always);
  ContactLog pieced(piecedFiles, ContactLogFile, pieces);
  ContactLog plain(plainFiles, ContactLogFile, never);
  indexed.LoadContactLog();
  pieced.LoadContactLog();
  plain.LoadContactLog();
  // Names are separated by 0xFE; a name starting with '+' is appended first.
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find('\xFE', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view name = names.substr(start, end - start);
    if (!name.empty() && name[0] == '+') {
      indexed.AppendToContactLog(name.substr(1));
      pieced.AppendToContactLog(name.substr(1));
      plain.AppendToContactLog(name.substr(1));
    } else {
      const bool known = plain.IsSellerKnown(name);
      Check(indexed.IsSellerKnown(name) == known, "index and scan disagree");
      Check(pieced.IsSellerKnown(name) == known, "index in pieces and scan disagree");
    }
    start = end + 1;
  }
}

// The saved table's reader on any bytes: it never reads past them, keeps
// ids ascending, and what it kept is written again and read back the same.
void SavedTableReader(std::string_view data) {
  const SavedTable t = ReadTableJournal(data);
  Check(t.goodBytes <= data.size(), "read past the bytes");
  Check(t.valid || (t.current.rows.empty() && !t.replaced && t.goodBytes == 0), "rows from an invalid journal");
  size_t text = 0;
  for (const SavedTableState* state : {&t.current, t.replaced ? &*t.replaced : nullptr}) {
    if (!state) continue;
    for (size_t i = 0; i < state->rows.size(); ++i) {
      Check(i == 0 || state->rows[i - 1].id < state->rows[i].id, "ids out of order");
      text += state->rows[i].cells.TextSize();
    }
  }
  // Every text comes from bytes of its own: memory stays within the input.
  Check(text <= data.size(), "more text than the bytes hold");
  if (!t.valid) return;
  Bytes again;
  journal::Header(again, t.instance, t.sequence);
  std::uint64_t last = 0;
  {
    journal::RowsWriter rows(again);
    for (const SavedRow& row : t.current.rows) {
      rows.Add(row.id - last, row.cells.Packed());
      last = row.id;
    }
  }
  journal::SnapshotEnd(again);
  const SavedTable back = ReadTableJournal(again);
  Check(back.valid && back.current.rows.size() == t.current.rows.size(), "rows lost when written again");
  for (size_t i = 0; i < back.current.rows.size(); ++i)
    Check(back.current.rows[i].id == t.current.rows[i].id &&
              back.current.rows[i].cells.Packed() == t.current.rows[i].cells.Packed(),
          "a row changed when written again");
}

const Target kTargets[] = {
    {"config_page", &ConfigPage},       {"listing_lines", &ListingLines},
    {"shop_page", &ShopPage},           {"presence_answer", &PresenceAnswer},
    {"cookies_headers", &CookiesAndHeaders}, {"dates", &Dates},
    {"urls", &Urls},                    {"gbk_text", &GbkText},
    {"encodings", &Encodings},          {"contact_log_index", &ContactLogIndex},
    {"saved_table", &SavedTableReader},
};

}  // namespace

const Target* Targets(std::size_t& count) {
  count = sizeof kTargets / sizeof kTargets[0];
  return kTargets;
}

}  // namespace varlen::fuzz
