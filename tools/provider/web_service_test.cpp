// The account web service's replies, straight from the reply logic.
#include "tools/provider/web_service.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tools/provider/cp1250.h"
#include "tools/provider/web_test_support.h"

namespace halvox::provider {
namespace {

using testing::read_login_reply;
using testing::redacted;

// Each case traces one rule of percent_decode: "+" becomes a space, a "%" needs two hex digits
// after it ("%4" and "100%" keep their "%"), and in "%%41" the first "%" stays because "%" is not
// a hex digit, while the second "%" with "41" yields "A". Decoded bytes stay raw, so "%00" yields
// a NUL and "%B3" a single byte with no charset conversion.
TEST(WebQuery, PercentDecoding) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a%20b", "a b"}, {"a+b", "a b"}, {"%2B%2b", "++"}, {"100%", "100%"},
      {"%zz1", "%zz1"}, {"%4", "%4"},   {"%%41", "%A"},   {"%00x", std::string("\0x", 2)},
      {"%B3%C4%85", "\xB3\xC4\x85"},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// The query is split at "&" before decoding, so "k%26" keeps its "&" in the key. Only the first
// "=" splits a pair, so the value is "x=y". The empty pair between "&&" is dropped, while "flag"
// and "=v" keep their empty value or key. The repeated "user" is kept in arrival order.
TEST(WebQuery, SplitsPairsAndKeepsEmptyValues) {
  const QueryParams expected = {{"user", "a b"}, {"pass", ""},           {"flag", ""},
                                {"", "v"},       {"user", "second"},   {"k&", "x=y"}};
  EXPECT_EQ(parse_query("user=a+b&pass=&flag&&=v&user=second&k%26=x=y"), expected);
  EXPECT_TRUE(parse_query("").empty());
}

// Each test gets a fresh ProviderState built from the shared test accounts, so messages and calls
// recorded in one test never reach another.
class WebServiceTest : public ::testing::Test {
 protected:
  WebServiceTest() : state_(make_config()) {}

  static ProviderConfig make_config() {
    ProviderConfig config;
    config.accounts = testing::test_accounts();
    return config;
  }

  // Goes straight to the reply logic, with no socket or HTTP parsing; `query` is the raw text
  // after "?".
  WebReply get(std::string_view path, std::string_view query) {
    return answer_service_request(state_, path, query);
  }

  ProviderState state_;
};

// One case per reply form. The plain form has four lines, the header form starts with "STATUS: OK"
// and a blank line, and the fifth-line form puts a fixed "60" fourth and the real period fifth.
// The last case sends a CP1250 login with no service named.
TEST_F(WebServiceTest, LoginRepliesInEachFormReadBackAsTheAccount) {
  const struct {
    const char* query;
    std::string body;
    const char* voice_user;
    const char* secret;
    const char* balance;
    const char* refresh;
  } cases[] = {
      {"user=jan&pass=haslo+jana&service=halvox", "300100\nvs-jan-1\n12.34\n60\n", "300100", "vs-jan-1", "12.34",
       "60"},
      {"user=ola&pass=ola-pw&service=halvox", "STATUS: OK\n\n300200\nvs-ola-2\n0.50\n90\n", "300200", "vs-ola-2",
       "0.50", "90"},
      {"user=ewa&pass=ewa-pw&service=halvox", "300300\nvs-ewa-3\n100.00\n60\n120\n", "300300", "vs-ewa-3", "100.00",
       "120"},
      // Values arrive percent-encoded in CP1250; no service named is still served.
      {"user=%B3ukasz&pass=pw-%B3k", "300400\nvs-luk-4\n3.00\n60\n", "300400", "vs-luk-4", "3.00", "60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.voice_user);
    const WebReply reply = get("/user.ipl", c.query);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "text/plain; charset=windows-1250");
    EXPECT_EQ(redacted(reply.body), redacted(c.body));
    // The body must also read back field by field as the same account, whichever form it came in.
    const testing::LoginView view = read_login_reply(reply.body);
    EXPECT_EQ(view.voice_user, c.voice_user);
    EXPECT_EQ(redacted(view.voice_secret), redacted(c.secret));
    EXPECT_EQ(view.balance, c.balance);
    EXPECT_EQ(view.refresh, c.refresh);
  }
}

// Each refusal gets the same body, whether the password is wrong, only differs in case or is
// missing, the user is unknown, the service is another one or the query is empty. The test expects
// no voice user and a balance of "-1" from each.
TEST_F(WebServiceTest, RefusedLoginsCarryNoVoiceUser) {
  const char* const queries[] = {
      "user=jan&pass=wrong&service=halvox",   "user=jan&pass=HASLO+JANA&service=halvox",
      "user=nobody&pass=x&service=halvox",    "user=jan&service=halvox",
      "user=jan&pass=haslo+jana&service=xyz", "",
      "user=&pass=&service=halvox",
  };
  for (const char* query : queries) {
    const WebReply reply = get("/user.ipl", query);
    const std::string text = cp1250_to_utf8(reply.body);
    EXPECT_EQ(text, "\nBŁĄD: nieprawidłowy login lub hasło\n");
    const testing::LoginView view = read_login_reply(reply.body);
    EXPECT_EQ(view.voice_user, "");
    EXPECT_EQ(view.balance, "-1");
  }
}

// Every refusal is checked in the CP1250 body for the absence of "OK", and afterwards nothing may
// have been recorded, because record_sms runs only after all checks pass.
TEST_F(WebServiceTest, TextMessagesAreAcceptedOrRefusedWithoutOk) {
  const std::string login = "user=jan&pass=haslo+jana&service=halvox";
  const std::string long_text(641, 'x');
  const struct {
    const char* name;
    std::string query;
    std::string reply;  // UTF-8
  } refused[] = {
      {"wrong password", "user=jan&pass=nope&service=halvox&numer=600100200&tresc=hej",
       "BŁĄD: nieprawidłowy login lub hasło\n"},
      {"other service", "user=jan&pass=haslo+jana&service=xyz&numer=600100200&tresc=hej", "BŁĄD: nieznana usługa\n"},
      {"no number", login + "&tresc=hej", "BŁĄD: brak numeru\n"},
      {"empty number", login + "&numer=&tresc=hej", "BŁĄD: brak numeru\n"},
      {"letters in number", login + "&numer=600a00200&tresc=hej", "BŁĄD: nieprawidłowy numer\n"},
      {"plus as a space", login + "&numer=+48600100200&tresc=hej", "BŁĄD: nieprawidłowy numer\n"},
      {"21 digits", login + "&numer=123456789012345678901&tresc=hej", "BŁĄD: nieprawidłowy numer\n"},
      {"no text", login + "&numer=600100200", "BŁĄD: pusta wiadomość\n"},
      {"text too long", login + "&numer=600100200&tresc=" + long_text, "BŁĄD: wiadomość za długa\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const WebReply reply = get("/sms.ipl", c.query);
    EXPECT_EQ(cp1250_to_utf8(reply.body), c.reply);
    EXPECT_EQ(reply.body.find("OK"), std::string::npos);
  }
  // The limit counts characters, not bytes: 640 "%B3" become 1280 UTF-8 bytes, yet they still
  // count as exactly 640 characters.
  EXPECT_TRUE(state_.sms().empty());

  // 640 characters, each two bytes in UTF-8, are still one message.
  std::string longest;
  for (int i = 0; i < 640; ++i) longest += "%B3";
  EXPECT_EQ(get("/sms.ipl", login + "&numer=600100200&tresc=" + longest).body, "OK");
  EXPECT_EQ(get("/sms.ipl", login + "&numer=600100200&tresc=Za%BF%F3%B3%E6+g%EA%9Cl%B9+ja%9F%F1%21").body, "OK");
  const std::vector<SmsRecord> sms = state_.sms();
  ASSERT_EQ(sms.size(), 2u);
  // Messages are stored in UTF-8, so the 640 two-byte characters are kept as 1280 bytes.
  EXPECT_EQ(sms[0].text.size(), 1280u);
  EXPECT_EQ(sms[1].login, "jan");
  EXPECT_EQ(sms[1].number, "600100200");
  EXPECT_EQ(sms[1].text, "Zażółć gęślą jaźń!");
}

// A lookup tries the login first and then the voice user, so "300300" resolves through a voice
// user. A request without a service is still served. "JAN" finds no login, so the lookup is
// case-sensitive.
TEST_F(WebServiceTest, NumberLookupGivesTheNumberAsLeadingDigits) {
  const struct {
    const char* query;
    std::string reply;  // UTF-8
  } cases[] = {
      {"user=jan&service=halvox", "48600100200\n"},
      {"user=300300&service=halvox", "48600100400\n"},  // a voice user
      {"user=%B3ukasz&service=halvox", "48600100500\n"},
      {"user=jan", "48600100200\n"},
      {"user=nobody&service=halvox", "BŁĄD: nie ma takiego użytkownika\n"},
      {"user=jan&service=other", "BŁĄD: nie ma takiego użytkownika\n"},
      {"user=&service=halvox", "BŁĄD: nie ma takiego użytkownika\n"},
      {"user=JAN&service=halvox", "BŁĄD: nie ma takiego użytkownika\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const WebReply reply = get("/getuser.ipl", c.query);
    EXPECT_EQ(cp1250_to_utf8(reply.body), c.reply);
  }
}

// With cid=1, `user` holds the caller's number. An unknown number, or a request for another
// service, which skips the lookup, gets the number itself back as the name.
TEST_F(WebServiceTest, CallerNameFollowsAHeaderAndABlankLine) {
  const struct {
    const char* query;
    std::string name;  // what follows the first blank line, CP1250
  } cases[] = {
      {"user=48600100200&cid=1&service=halvox", "Jan Kowalski"},
      {"user=48600100300&cid=1&service=halvox", "Ola \xAF\xF3\xB3\xE6-G\xEA\x9C"},
      {"user=48999999999&cid=1&service=halvox", "48999999999"},  // unknown: the number itself
      {"user=48600100200&cid=1&service=other", "48600100200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const std::string body = get("/getuser.ipl", c.query).body;
    const size_t blank = body.find("\n\n");
    ASSERT_NE(blank, std::string::npos);
    // A blank line at offset zero would mean no header, so it must come after the "cid" header.
    ASSERT_GT(blank, 0u);
    EXPECT_EQ(body.substr(blank + 2), c.name);
  }
}

// Paths must match exactly, so a trailing slash, other letter case or another extension all get
// 404 even with a valid login.
TEST_F(WebServiceTest, UnknownPathsAreNotFound) {
  for (const char* path : {"/", "/user.ipl/", "/USER.IPL", "/user.php", "/billing"}) {
    EXPECT_EQ(get(path, "user=jan&pass=haslo+jana").status, 404) << path;
  }
}

// Setting TZ to UTC makes the formatted times fixed. The change lasts for the rest of the test
// process.
TEST_F(WebServiceTest, BillingPageListsOnlyTheAccountsCallsNewestFirstAndEscaped) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  state_.record_call({"300100", "48600100200", "904", 1700000000, 42, "answered"});
  state_.record_call({"300200", "48600100300", "48600100999", 1700000500, 10, "answered"});
  // 3725 seconds render as 1:02:05, and the markup in the number must come back with all five
  // characters escaped.
  state_.record_call({"300100", "48600100200", "<b>&\"x'</b>", 1700003600, 3725, "busy"});
  // The character outside CP1250 must reach the page as a numeric character reference.
  state_.record_call({"300100", "48600100200", "905", 1700007200, 0, "odrzucono 日"});

  const WebReply reply = get("/billing.ipl", "user=jan&pass=haslo+jana");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/html; charset=windows-1250");
  const std::string& page = reply.body;
  EXPECT_NE(page.find("<meta charset=\"windows-1250\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Historia po\xB3\xB9" "cze\xF1</title>"), std::string::npos);
  const size_t newest = page.find("<tr><td>2023-11-15 00:13:20</td><td>905</td><td class=\"czas\">0:00</td>"
                                  "<td>odrzucono &#26085;</td></tr>");
  const size_t middle = page.find("<tr><td>2023-11-14 23:13:20</td><td>&lt;b&gt;&amp;&quot;x&#39;&lt;/b&gt;</td>"
                                  "<td class=\"czas\">1:02:05</td><td>zaj\xEAty</td></tr>");
  const size_t oldest = page.find("<tr><td>2023-11-14 22:13:20</td><td>904</td><td class=\"czas\">0:42</td>"
                                  "<td>po\xB3\xB9" "czenie</td></tr>");
  ASSERT_NE(newest, std::string::npos);
  ASSERT_NE(middle, std::string::npos);
  ASSERT_NE(oldest, std::string::npos);
  // Rows run newest first by start time, whatever the order they were recorded in.
  EXPECT_LT(newest, middle);
  EXPECT_LT(middle, oldest);
  EXPECT_EQ(page.find("48600100999"), std::string::npos);  // another account's call
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("haslo"), std::string::npos);

  // An account with no calls gets a no-calls message and no table at all.
  const WebReply empty = get("/billing.ipl", "user=ewa&pass=ewa-pw");
  EXPECT_NE(empty.body.find("Brak po\xB3\xB9" "cze\xF1."), std::string::npos);
  EXPECT_EQ(empty.body.find("<table>"), std::string::npos);
}

// A recorded call exists, so the check on "904" shows that a 403 page leaks no call data, even for
// an empty query.
TEST_F(WebServiceTest, BillingRefusesABadLoginWithoutShowingCalls) {
  state_.record_call({"300100", "48600100200", "904", 1700000000, 42, "answered"});
  for (const char* query : {"user=jan&pass=wrong", "user=jan", "user=nobody&pass=haslo+jana", ""}) {
    const WebReply reply = get("/billing.ipl", query);
    EXPECT_EQ(reply.status, 403);
    EXPECT_EQ(reply.content_type, "text/html; charset=windows-1250");
    EXPECT_NE(reply.body.find("Nieprawid\xB3owy login lub has\xB3o."), std::string::npos);
    EXPECT_EQ(reply.body.find("904"), std::string::npos);
  }
}

}  // namespace
}  // namespace halvox::provider
