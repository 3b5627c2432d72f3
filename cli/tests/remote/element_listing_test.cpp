// Paged element listing and the element summary.
#include "remote/element_listing.h"

#include <gtest/gtest.h>

#include "support/fake_service.h"

namespace plotvane::cli {
namespace {

using nlohmann::json;
using testing::FakeService;
using testing::ScriptedReply;

// Element ids count up from first, so page(500, true, 500) holds e500 to e999 and several pages
// join without repeats. The truncated argument is json rather than bool so that a test can put a
// string, a number or null in that field.
json page(std::size_t count, const json& truncated, std::size_t first = 0) {
  json elements = json::array();
  for (std::size_t i = 0; i < count; ++i)
    elements.push_back({{"id", "e" + std::to_string(first + i)}, {"type", "text"}});
  return {{"elements", elements}, {"truncated", truncated}};
}

// Collects the offset of each listing request in the order sent, which shows how the client
// advanced from page to page.
std::vector<std::size_t> offsets(const FakeService& service) {
  std::vector<std::size_t> out;
  for (const auto& request : service.requests_to("/api/cli/v1/elements/list")) {
    out.push_back(request.json()["offset"].get<std::size_t>());
  }
  return out;
}

TEST(RemoteElements, FollowsTheReceivedCountAcrossPages) {
  FakeService service;
  auto client = *ApiClient::create(service.base_url(), "tok");
  // Scripted replies are served one per request. The full pages carry 500 elements each and the
  // last 234, so 1234 arrive in total and the last id is e1233.
  service.api("elements/list",
              std::vector<ScriptedReply>{ScriptedReply::json(200, page(500, true)),
                                         ScriptedReply::json(200, page(500, true, 500)),
                                         ScriptedReply::json(200, page(234, false, 1000))});
  auto all = list_remote_elements(client, "d1", std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->size(), 1234u);
  EXPECT_EQ((*all)[1233]["id"], "e1233");
  EXPECT_EQ(offsets(service), (std::vector<std::size_t>{0, 500, 1000}));
  // The comparison is on exact bytes, with keys in the sorted order that nlohmann::json gives
  // objects. It also shows that the three absent filters add no keys at all, not even null ones.
  EXPECT_EQ(
      service.requests()[0].body,
      R"({"detail":"summary","drawingId":"d1","fields":["id","type","label","x","y","width","height",)"
      R"("modelType","code"],"limit":500,"offset":0})");

  // Without this, requests()[0] and offsets() below would still see the three requests of the
  // first listing.
  service.clear_requests();
  // The first page is one short of the limit of 500 yet says more follow. The next offset must be
  // 499, the number received; stepping by the limit would ask for 500 and skip an element.
  service.api("elements/list",
              std::vector<ScriptedReply>{ScriptedReply::json(200, page(499, true)),
                                         ScriptedReply::json(200, page(1, false))});
  ASSERT_TRUE(list_remote_elements(client, "d1", std::string("model"), std::string("pump"),
                                   std::string("L1")));
  EXPECT_EQ(offsets(service), (std::vector<std::size_t>{0, 499}));
  const json body = service.requests()[0].json();
  EXPECT_EQ(body["element_type"], "model");
  EXPECT_EQ(body["search"], "pump");
  EXPECT_EQ(body["layerId"], "L1");
}

TEST(RemoteElements, EndsOnlyOnTheBooleanTrueAndRefusesStalledOrMalformedPages) {
  FakeService service;
  auto client = *ApiClient::create(service.base_url(), "tok");
  // None of these is the boolean true, so each counts as the last page. The same reply would
  // answer a second request too, so the request count is what proves that the listing stopped.
  for (const json& truncated : {json("true"), json(1), json(nullptr)}) {
    service.clear_requests();
    service.api("elements/list", ScriptedReply::json(200, page(3, truncated)));
    auto all = list_remote_elements(client, "d", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 3u);
    EXPECT_EQ(service.requests().size(), 1u);
  }
  // An empty first page that is not truncated is a normal, empty result: an array with no entries,
  // not null and not an error.
  service.api("elements/list", ScriptedReply::json(200, page(0, false)));
  EXPECT_EQ(list_remote_elements(client, "d", std::nullopt, std::nullopt, std::nullopt)->dump(),
            "[]");

  struct Case {
    std::vector<ScriptedReply> replies;
    std::string text;
  };
  // In the first case two elements arrive, then none while more are promised: the offset would
  // stay at 2 and the loop would not end. The others lack an elements array: the key is absent, it
  // holds an object, or the whole answer is an array.
  const std::vector<Case> cases = {
      {{ScriptedReply::json(200, page(2, true)), ScriptedReply::json(200, page(0, true))},
       "Element pagination did not advance"},
      {{ScriptedReply::json(200, {{"items", json::array()}})}, "Missing elements in response"},
      {{ScriptedReply::json(200, {{"elements", {{"id", "x"}}}})}, "Missing elements in response"},
      {{ScriptedReply::json(200, json::array())}, "Missing elements in response"},
  };
  for (const auto& c : cases) {
    service.api("elements/list", c.replies);
    auto all = list_remote_elements(client, "d", std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().kind(), CliError::Kind::General);
    EXPECT_EQ(all.error().message(), c.text);
  }
}

TEST(RemoteElements, SummarisesEachElementByItsRules) {
  struct Case {
    json element;
    std::string summary;
  };
  // id, element_type and the four geometry keys appear even when null, while label, model_type and
  // code are dropped when null or absent. A snake_case key that is present wins even if null: in b
  // it hides type "text", in c it hides modelType "ifc". Values pass through unconverted, such as
  // x "7", and an element that is not an object gives a summary of nulls.
  const std::vector<Case> cases = {
      {{{"id", "a"},
        {"type", "rectangle"},
        {"x", 1},
        {"y", 2.5},
        {"width", 3},
        {"height", 4},
        {"label", nullptr}},
       R"({"element_type":"rectangle","height":4,"id":"a","width":3,"x":1,"y":2.5})"},
      {{{"id", "b"},
        {"element_type", nullptr},
        {"type", "text"},
        {"modelType", "step"},
        {"code", "x=1"}},
       R"({"code":"x=1","element_type":null,"height":null,"id":"b","model_type":"step","width":null,"x":null,"y":null})"},
      {{{"id", "c"}, {"model_type", nullptr}, {"modelType", "ifc"}, {"label", "L"}, {"x", "7"}},
       R"({"element_type":null,"height":null,"id":"c","label":"L","width":null,"x":"7","y":null})"},
      {json::array({1, 2}),
       R"({"element_type":null,"height":null,"id":null,"width":null,"x":null,"y":null})"},
      {json("text"),
       R"({"element_type":null,"height":null,"id":null,"width":null,"x":null,"y":null})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_element_summary(c.element).dump(), c.summary) << c.element.dump();
}

TEST(RemoteElements, ListsFullElementsForCatWithoutFields) {
  FakeService service;
  auto client = *ApiClient::create(service.base_url(), "tok");
  service.api("elements/list",
              std::vector<ScriptedReply>{ScriptedReply::json(200, page(500, true)),
                                         ScriptedReply::json(200, page(500, true, 500)),
                                         ScriptedReply::json(200, page(200, false, 1000))});
  // The full listing takes no filters but pages like the summary one: 500, 500 and 200 elements
  // make 1200.
  auto all = list_full_remote_elements(client, "d9");
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 1200u);
  EXPECT_EQ(offsets(service), (std::vector<std::size_t>{0, 500, 1000}));
  // The second request is checked, so the body shows the advanced offset as well as the missing
  // fields list, which would narrow what the service returns.
  EXPECT_EQ(service.requests()[1].body,
            R"({"detail":"full","drawingId":"d9","limit":500,"offset":500})");
}

}  // namespace
}  // namespace plotvane::cli
