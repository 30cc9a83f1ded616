#include "net/web_request.h"

#include "net/url.h"
#include "net/wininet_request.h"

namespace varlen {
namespace {

void AppendHeaderLine(Text& block, std::string_view line) {
  if (!block.empty()) block += "\r\n";
  block += line;
}

}  // namespace

Text AgentFromHeaders(std::string_view extraHeaders) {
  if (FindText(extraHeaders, "User-Agent:", 1, true) < 0) return Text(kDefaultAgent);
  Text agent = TrimBlanks(TextBetween(extraHeaders, "User-Agent:", "\r\n"));
  if (agent.empty()) {
    const int colon = FindText(extraHeaders, ":");
    agent = TrimBlanks(extraHeaders.substr(colon));
  }
  return agent;
}

Text BuildRequestHeaders(std::string_view extraHeaders, std::string_view url,
                         std::string_view cookies) {
  Text h(extraHeaders);
  if (h.empty()) {
    h = "Accept: */*";
  } else if (!ContainsText(h, "Accept:")) {
    AppendHeaderLine(h, "Accept: */*");
  }
  if (!ContainsText(h, "Referer:")) AppendHeaderLine(h, "Referer: " + Text(url));
  if (!ContainsText(h, "Accept-Language:")) AppendHeaderLine(h, "Accept-Language: zh-cn");
  if (!ContainsText(h, "Content-Type:"))
    AppendHeaderLine(h, "Content-Type: application/x-www-form-urlencoded");
  if (!cookies.empty()) AppendHeaderLine(h, "Cookie: " + Text(cookies));
  return h;
}

Text CookiesFromHeaders(std::string_view rawHeaders) {
  Text cookies;
  for (const Text& line : SplitItems(rawHeaders, "\r\n")) {
    if (!ContainsText(line, "Set-Cookie")) continue;
    Text value;
    if (ContainsText(line, ";")) {
      value = TrimBlanks(TextBetween(line, "Set-Cookie:", ";"));
    } else {
      const int at = FindText(line, "Set-Cookie:", 1, true);
      Text rest = line;
      if (at > 0) rest.erase(at - 1, 11);
      value = TrimBlanks(rest);
    }
    cookies += value + "; ";
  }
  if (cookies.size() >= 2) cookies.resize(cookies.size() - 2);
  return cookies;
}

Bytes WebRequest(WinInetPort& net, const WebRequestArgs& args) {
  const int method = (args.method < 0 || args.method > 2) ? 0 : args.method;
  static const char* const kVerbs[] = {"GET", "POST", "HEAD"};

  RequestPlan plan;
  plan.url = args.url;
  plan.agent = AgentFromHeaders(args.extraHeaders);
  plan.proxy = args.proxy;
  plan.verb = kVerbs[method];
  plan.flags = kFlagReload | kFlagNeedFile;
  if (args.cookies) plan.flags |= kFlagNoCookies;
  if (args.noRedirect) plan.flags |= kFlagNoAutoRedirect;
  plan.headers =
      BuildRequestHeaders(args.extraHeaders, args.url, args.cookies ? *args.cookies : Text());
  if (method == 0) {
    plan.body = Bytes();
  } else {
    const Bytes& body = args.postBytes.empty() ? args.postText : args.postBytes;
    if (!body.empty()) plan.body = body;
  }
  plan.headerBufferBytes = 5000;

  WholeBody body;
  const RequestOutcome outcome = RunRequest(net, plan, body);
  if (!outcome.requestOpened) return {};

  Text rawHeaders = outcome.rawHeaders.value_or(Text());
  for (int at = FindText(rawHeaders, "Set-Cookie", 1, true); at > 0;
       at = FindText(rawHeaders, "Set-Cookie", at + 10, true))
    rawHeaders.replace(at - 1, 10, "Set-Cookie");
  if (args.returnedHeaders) *args.returnedHeaders = rawHeaders;

  Text returned = CookiesFromHeaders(rawHeaders);
  if (args.cookies) MergeCookies(*args.cookies, returned);
  if (args.returnedCookies) *args.returnedCookies = returned;
  return body.Take();
}

}  // namespace varlen
