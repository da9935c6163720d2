// The time limit of a test case that does real work: thousands of generated
// documents, a whole fixture through an independent parser, another program.
// On a busy machine (a build or the benchmarks beside the tests, load 25 and
// more on eight cores) such a case takes ten times what it takes on an idle
// one, so the limit is set for that machine. A limit only bounds a hang: a case
// that passes ends as soon as its work is done.
export const HEAVY_MS = 180_000;
