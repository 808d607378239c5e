"""summary.py JUNIT LANE: the test command's last lines, from ctest's JUnit report: how many
tests ran, passed and were skipped, each skipped test with its reason, and in the 64-bit test
lane that the 32-bit run is still owed. Exits 1 when a test failed or could not run."""
import sys
import xml.etree.ElementTree as ElementTree

SKIP_LINE = "skipped in the 64-bit test lane: "


def outcomes(path):
    """(name, "passed" | "failed" | "skipped" | "not run", reason) for each test."""
    for case in ElementTree.parse(path).getroot().iter("testcase"):
        name, status = case.get("name"), case.get("status")
        output = case.findtext("system-out") or ""
        skipped = case.find("skipped")
        if status == "run":
            yield name, "failed" if case.find("failure") is not None else "passed", ""
        elif skipped is not None and skipped.get("message", "").startswith("SKIP_RETURN_CODE"):
            reasons = [line[len(SKIP_LINE):] for line in output.splitlines()
                       if line.startswith(SKIP_LINE)]
            yield name, "skipped", reasons[0] if reasons else "no reason given"
        elif status == "fail":
            yield name, "failed", ""
        else:
            yield name, "not run", skipped.get("message", "") if skipped is not None else status


def main():
    path, lane = sys.argv[1:3]
    results = list(outcomes(path))
    count = {kind: sum(1 for _, outcome, _ in results if outcome == kind)
             for kind in ("passed", "failed", "skipped", "not run")}
    ran = count["passed"] + count["failed"]
    where = "the 64-bit test lane, build-x64/" if lane == "x64" else "the 32-bit suite, build/"
    print("tests (%s): %d of %d ran, %d passed, %d failed, %d skipped, %d could not run" % (
        where, ran, len(results), count["passed"], count["failed"], count["skipped"],
        count["not run"]))
    for name, outcome, reason in results:
        if outcome in ("skipped", "not run"):
            print("  %s %s: %s" % (outcome, name, reason))
    if lane == "x64":
        print("the 32-bit run is still owed: the release is 32-bit, and its suite runs only "
              "where the kernel runs 32-bit programs (bash scripts/test.sh there)")
    return 1 if count["failed"] or count["not run"] else 0


if __name__ == "__main__":
    sys.exit(main())
