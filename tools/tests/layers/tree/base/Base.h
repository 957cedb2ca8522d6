// The bottom layer: core includes it, and only base's tests include core.
