// Shared pieces of the test suite live beside this file.
