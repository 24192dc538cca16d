// The translation unit that compiles the libraries' precompiled headers
// (zelto_library_headers in cmake/zelto.cmake); it holds nothing of its own.
