// The precompiled headers' own target compiles only them.
