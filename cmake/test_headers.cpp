// The translation unit that compiles the tests' precompiled headers
// (zelto_test_headers in cmake/zelto.cmake); it holds nothing of its own.
