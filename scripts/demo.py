"""Main job: shows what the installed engine can do."""
import quorvel._quorvel as q

print(f"quorvel native engine {q.native_version()}")
specs = getattr(q, "processor_specs", None)
if specs is not None:
    for name, spec in specs().items():
        print(f"  {name}: {spec}")
