# Linux: the verifier needs nothing beyond the shared sources.
