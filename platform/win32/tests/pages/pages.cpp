// A library that carries only resources: a property sheet page for the tests.
