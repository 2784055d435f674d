// Built into every fuzz target: an allocation that can't be served returns
// null, as it does outside the sanitizer, instead of aborting the run. The
// code under test must then recover from it like from any other failed
// allocation; what it may claim from untrusted sizes is bounded before it
// allocates.

extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
