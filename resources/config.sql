-- The schema of config.db. The service never creates this file; installers and tests do.
create table config (
    id integer primary key,
    server varchar(100),
    port integer,
    username varchar(100),
    password varchar(100),
    database varchar(100),
    check_order_interval integer
);
create table printer (
    printer_id integer primary key,
    printer_name varchar(100),
    item_type_ids varchar(500)
);
