// The 15-line test script every script benchmark runs, in this client's script API
// (bench/postman/test_script.js holds it in the peer's).
#pragma once

namespace bench {

// The checks are tied to the body the loopback target serves at /items: two items, the first {id:
// 1, name: "a"}, a name "b", and next at 3, which passes above(2). Change that document and these
// expectations must change with it. The plain raw-string delimiter means a closing parenthesis
// directly followed by a double quote inside the script would end the literal early.
inline constexpr const char* kTestScript = R"(const body = vaviz.response.json();
vaviz.check("status is 200", () => expect(vaviz.response.status).toBe(200));
vaviz.check("is ok", () => expect(vaviz.response.ok).toBeTrue());
vaviz.check("json content", () => expect(vaviz.response.header("content-type")).toContain("json"));
vaviz.check("has items", () => expect(body).toHave("items"));
vaviz.check("two items", () => expect(body.items.length).toBe(2));
vaviz.check("first item", () => expect(body.items[0]).toEqual({id: 1, name: "a"}));
vaviz.check("names", () => expect(body.items.map(i => i.name)).toContain("b"));
vaviz.check("next page", () => expect(body.next).above(2));
vaviz.check("fast", () => expect(vaviz.response.time).below(1000));
vaviz.check("not empty", () => expect(body.items).not.toBeEmpty());
vaviz.vars.set("next_page", body.next);
vaviz.vars.global.set("last_status", vaviz.response.status);
console.log("items", body.items.length);
vaviz.log("done with", vaviz.vars.get("token_name"));)";

}  // namespace bench
