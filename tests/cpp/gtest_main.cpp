// Placeholder translation unit: the test binary links GoogleTest's own main.
